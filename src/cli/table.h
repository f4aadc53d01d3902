#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/io.h"
#include "util/rfc3339.h"

namespace nubo::cli {

// Rows of cell texts; row 0 is the header.
using Table = std::vector<std::vector<std::string>>;

// Writes `data` with a header line (bold unless `bold` is false) and left-aligned columns, each padded to its
// widest cell plus two. Widths are counted in bytes, padding in code points, as the other tables of the
// client are. A table without rows writes nothing. Cells are shown on one line with their controls made
// visible (util::TerminalSafe, line breaks replaced), and measured so.
void PrintTabularData(std::ostream& w, const Table& data, bool bold = true);

// PrintTabularData on the command's standard output, bold as its settings allow.
void PrintTable(const IoContext& io, const Table& data);

// Writes one row with fixed-width cells: each cell followed by spaces up to `columnWidth` (at least
// one, exactly one after the last); a cell longer than the width is cut to at most `columnWidth` - 3 bytes,
// never inside a character, and "...". Cells are made safe as PrintTabularData's are. Ends with "\n".
void PrintRowWithWidth(const std::vector<std::string>& data, std::uint8_t columnWidth, std::ostream& w);

// The age text of `d`: its first two non-zero units of d, h, m, s from the largest, remainder dropped
// ("1d2h", "45s"). "0s" below one millisecond; empty for other durations under one second, negative
// ones included.
std::string ParseDuration(std::chrono::nanoseconds d);

// The time from `since` to `now`, clamped to what nanoseconds can hold.
std::chrono::nanoseconds ElapsedSince(const util::Timestamp& since,
                                      std::chrono::system_clock::time_point now);

// Creation times of the list tables: local time as "2024-03-20 07:52:44"; empty when unset.
std::string FormatDateTime(const util::Timestamp& when);

} // namespace nubo::cli
