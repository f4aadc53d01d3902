#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// UTF-8 decoding for the YAML reader and writer.
namespace nubo::compose {

inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

// Decodes the rune at `pos` and advances `pos` past it; kInvalidRune (advancing one byte) for
// malformed, overlong or surrogate sequences.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);

// Byte offset of the first malformed sequence, or nullopt when the text is valid UTF-8.
std::optional<std::size_t> FindInvalidUtf8(std::string_view text);

} // namespace nubo::compose
