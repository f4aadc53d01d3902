// YAML parsing alone, in MB/s (10^6 bytes) over one file: our reader (libfyaml's events to our
// tree, typing, merges and checks included), its event layer alone, and yaml-cpp's event parser
// with a handler that does nothing, as the reference. Each is timed in rounds of at least half a
// second, alternating, and its best round counts, so a busy machine disturbs it less.
//   nubo_yaml_parse FILE   prints "reader events yaml-cpp" on one line
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include "config/compose/yaml_events.h"
#include "config/compose/yaml_reader.h"

namespace {

class NullHandler : public YAML::EventHandler {
public:
  void OnDocumentStart(const YAML::Mark& /*mark*/) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& /*mark*/, YAML::anchor_t /*anchor*/) override {}
  void OnAlias(const YAML::Mark& /*mark*/, YAML::anchor_t /*anchor*/) override {}
  void OnScalar(const YAML::Mark& /*mark*/, const std::string& /*tag*/, YAML::anchor_t /*anchor*/,
                const std::string& /*value*/) override {}
  void OnSequenceStart(const YAML::Mark& /*mark*/, const std::string& /*tag*/, YAML::anchor_t /*anchor*/,
                       YAML::EmitterStyle::value /*style*/) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& /*mark*/, const std::string& /*tag*/, YAML::anchor_t /*anchor*/,
                  YAML::EmitterStyle::value /*style*/) override {}
  void OnMapEnd() override {}
};

// The best rate, in MB/s, of `parse` over `bytes` bytes in one round of at least half a second.
double roundRate(const std::function<bool()>& parse, std::size_t bytes) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int runs = 0;
  std::chrono::duration<double> elapsed{};
  do {
    if (!parse()) {
      return 0;
    }
    ++runs;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < 0.5 || runs < 3);
  return static_cast<double>(bytes) * static_cast<double>(runs) / elapsed.count() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]); // NOLINT(cppcoreguidelines-pro-type-vararg)
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary); // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();

  auto reader = [&] { return nubo::compose::ParseYaml(text).Ok(); };
  auto events = [&] {
    nubo::compose::YamlEventReader r(text);
    while (r.Next() != nullptr) {
    }
    return !r.Error();
  };
  auto yamlCpp = [&] {
    std::istringstream stream(text);
    YAML::Parser parser(stream);
    NullHandler handler;
    while (parser.HandleNextDocument(handler)) {
    }
    return true;
  };
  if (auto check = nubo::compose::ParseYaml(text); !check) {
    std::cerr << check.Err().Message() << "\n";
    return 1;
  }
  const std::function<bool()> parsers[] = {reader, events, yamlCpp};
  std::array<double, 3> best{};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < best.size(); ++i) {
      best[i] = std::max(
          best[i],
          roundRate(parsers[i], text.size())); // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
    }
  }
  std::cout << best[0] << " " << best[1] << " " << best[2] << "\n";
  return 0;
}
