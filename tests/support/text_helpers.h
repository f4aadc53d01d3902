#pragma once

// Small text and file helpers the end-to-end, journey and unit tests share.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nubo::testing {

// What follows a spinner's final line; the animation before it depends on timing. When the line is
// missing, a text naming it and the whole output, so the failing comparison shows both.
inline std::string After(const std::string& out, const std::string& spinnerLine) {
  const std::size_t at = out.find(spinnerLine);
  return at == std::string::npos ? "<no \"" + spinnerLine + "\" in: " + out + ">"
                                 : out.substr(at + spinnerLine.size());
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The whole file, byte for byte; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

} // namespace nubo::testing
