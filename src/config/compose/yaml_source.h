#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Readings taken from the YAML text itself, for the scalars and texts the event parser (libfyaml
// 0.7.12) gets wrong.
namespace nubo::compose {

// The value of a single-quoted scalar from its source between the quotes: '' is a quote, lines
// fold (one break a space, n breaks n-1 line feeds, blanks around them dropped).
std::string DecodeSingleQuoted(std::string_view raw);

// The value of a block scalar (`|` or `>`) whose content the parser found at [content, contentEnd)
// of `text`, the header being the line before; nullopt when the content is blank or the header
// gives the indentation, which this reading does not know.
std::optional<std::string> DecodeBlockScalar(std::string_view text, std::size_t content,
                                             std::size_t contentEnd);

// Whether the blanks before offset `tab` follow a key's `:` on the same line (`c:<tab>`).
bool FollowsKeyColon(std::string_view text, std::size_t tab);

// The offset of a tab before a block indicator after a key's `:`, in a text with explicit keys
// (`? c:<tab>?`): there libfyaml frees memory twice. nullopt when the text has none.
std::optional<std::size_t> FindTabBeforeBlockEntry(std::string_view text);

} // namespace nubo::compose
