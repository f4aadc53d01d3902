// URLs: the configured API root, and Location headers resolved against it (input
// "BASE\0REFERENCE"). A parsed URL written out parses to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_text.h"
#include "server/transport/url.h"

namespace {

using namespace nubo;

void checkWritten(const server::Url& url) {
  (void)url.HostHeader();
  (void)url.RequestTarget();
  (void)url.Redacted();
  (void)url.EffectivePort();
  const std::string written = url.String();
  auto again = server::ParseUrl(written);
  if (!again || again->String() != written) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::SplitAtNul(fuzz::AsText(data, size));
  auto base = server::ParseUrl(parts[0]);
  if (!base) {
    return 0;
  }
  checkWritten(*base);
  if (parts.size() > 1) {
    if (auto resolved = server::ResolveReference(*base, parts[1])) {
      checkWritten(*resolved);
    }
    (void)server::JoinPath(*base, parts[1]);
  }
  return 0;
}
