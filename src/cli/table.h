#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace nubo::cli {

// Writes one row with fixed-width cells: each cell followed by spaces up to `columnWidth` (at least
// one, exactly one after the last); a cell longer than the width is cut to `columnWidth` - 3 bytes and "...".
// Ends with "\n".
void PrintRowWithWidth(const std::vector<std::string>& data, std::uint8_t columnWidth, std::ostream& w);

} // namespace nubo::cli
