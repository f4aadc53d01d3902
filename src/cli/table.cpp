#include "cli/table.h"

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/core.h>

#include "util/terminal_text.h"
#include "util/utf8.h"

namespace nubo::cli {

namespace {

constexpr std::string_view kBoldOn = "\x1b[1m";
constexpr std::string_view kAttributesOff = "\x1b[0m";
constexpr std::size_t kColumnGap = 2;

// Code points as a UTF-8 decoder sees them: a malformed byte counts as one, so padding never
// comes out short for text that is not valid UTF-8.
std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += util::DecodeUtf8(text, i, util::Utf8Check::kLeadAndContinuations).length;
  }
  return count;
}

void writePadded(std::ostream& w, const std::string& cell, std::size_t width) {
  w << cell;
  const std::size_t used = codePoints(cell);
  if (used < width) {
    w << std::string(width - used, ' ');
  }
}

// Cells hold names and messages from the platform: shown, never obeyed by the terminal, and on one
// line so that the table keeps its shape.
std::string safeCell(std::string_view cell) { return util::TerminalSafe(cell, util::LineBreaks::kReplace); }

// The longest start of `text` that fits in `bytes` without splitting a character, whose loose
// continuation bytes a terminal could read as controls.
std::string_view cutAtCharacter(std::string_view text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + util::DecodeUtf8(text, end).length;
    if (next > bytes) {
      break;
    }
    end = next;
  }
  return text.substr(0, end);
}

} // namespace

void PrintTabularData(std::ostream& w, const Table& data, bool bold) {
  if (data.empty()) {
    return;
  }
  // Widths are those of the cells as shown.
  Table shown;
  shown.reserve(data.size());
  for (const auto& row : data) {
    auto& safe = shown.emplace_back();
    safe.reserve(row.size());
    for (const auto& cell : row) {
      safe.push_back(safeCell(cell));
    }
  }
  // Sized by the longest row rather than the header, so a stray extra cell is printed, not a crash.
  std::size_t columns = 0;
  for (const auto& row : shown) {
    columns = std::max(columns, row.size());
  }
  std::vector<std::size_t> widths(columns, 0);
  for (const auto& row : shown) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      widths[j] = std::max(widths[j], row[j].size());
    }
  }
  for (std::size_t j = 0; j < shown.front().size(); ++j) {
    if (bold) {
      w << kBoldOn;
    }
    writePadded(w, shown.front()[j], widths[j] + kColumnGap);
    if (bold) {
      w << kAttributesOff;
    }
  }
  w << '\n';
  for (std::size_t i = 1; i < shown.size(); ++i) {
    for (std::size_t j = 0; j < shown[i].size(); ++j) {
      writePadded(w, shown[i][j], widths[j] + kColumnGap);
    }
    w << '\n';
  }
}

void PrintTable(const IoContext& io, const Table& data) {
  PrintTabularData(io.out, data, io.settings.Attributes());
}

void PrintRowWithWidth(const std::vector<std::string>& data, std::uint8_t columnWidth, std::ostream& w) {
  const std::size_t width = columnWidth < 3 ? 3 : columnWidth;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::string cell = safeCell(data[i]);
    std::size_t pad = 0;
    if (cell.size() > width) {
      w << cutAtCharacter(cell, width - 3) << "...";
    } else {
      w << cell;
      pad = width - cell.size();
    }
    // A space right-aligned in a field of `pad` characters (none for the last cell): at least one.
    if (i + 1 == data.size()) {
      pad = 0;
    }
    w << std::string(pad == 0 ? 1 : pad, ' ');
  }
  w << '\n';
}

std::string ParseDuration(std::chrono::nanoseconds d) {
  const std::int64_t milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (milliseconds == 0) {
    return "0s";
  }
  struct Unit {
    std::int64_t milliseconds;
    char letter;
  };
  static constexpr std::array<Unit, 4> kUnits = {
      {{86'400'000, 'd'}, {3'600'000, 'h'}, {60'000, 'm'}, {1'000, 's'}}};
  std::string text;
  std::int64_t remaining = milliseconds;
  int used = 0;
  for (const Unit& unit : kUnits) {
    const std::int64_t v = remaining / unit.milliseconds;
    if (v > 0) {
      text += fmt::format("{}{}", v, unit.letter);
      remaining -= v * unit.milliseconds;
      if (++used == 2) {
        break;
      }
    }
  }
  return text;
}

std::chrono::nanoseconds ElapsedSince(const util::Timestamp& since,
                                      std::chrono::system_clock::time_point now) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t nowNanos = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  std::int64_t nowSeconds = nowNanos / kNanosPerSecond;
  std::int64_t nowRest = nowNanos % kNanosPerSecond;
  if (nowRest < 0) {
    --nowSeconds;
    nowRest += kNanosPerSecond;
  }
  // Whole seconds first: a timestamp far from now must saturate, not overflow.
  std::int64_t seconds = 0;
  std::int64_t total = 0;
  if (__builtin_sub_overflow(nowSeconds, since.UnixSeconds(), &seconds) ||
      __builtin_mul_overflow(seconds, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, nowRest - since.Nanos(), &total)) {
    const bool future = nowSeconds < since.UnixSeconds();
    return future ? nanoseconds::min() : nanoseconds::max();
  }
  return nanoseconds(total);
}

std::string FormatDateTime(const util::Timestamp& when) {
  if (!when.IsSet()) {
    return {};
  }
  const auto seconds = static_cast<std::time_t>(when.UnixSeconds());
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    return {};
  }
  // Four-digit years even before 1000, which strftime's %Y would not pad.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace nubo::cli
