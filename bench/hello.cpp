// The baseline for start-up: a hello world linked with the client's libraries, so that loading and
// relocating them is counted on both sides.
#include <iostream>

#include <fmt/format.h>
#include <libfyaml.h>
#include <openssl/ssl.h>
#include <re2/re2.h>

namespace {
// Referenced so the linker keeps each library, as the client does; never called.
volatile const void* kept[] = {reinterpret_cast<const void*>(&fy_parser_create),
                               reinterpret_cast<const void*>(&re2::RE2::FullMatchN)};
} // namespace

int main() {
  std::cout << fmt::format("hello {}\n", kept[0] != nullptr ? "world" : "");
  return SSL_library_init() == 1 ? 0 : 1;
}
