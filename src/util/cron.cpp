/*
 * Parses five-field cron expressions into one set of allowed values per field. ParseCron splits
 * the text at white space and pairs each field with its rule in kRules; parseField splits a field
 * at commas, and addItem expands each item into single values. Names, ranges, steps and "*" are
 * gone after parsing, so a schedule holds only the values they stand for. The first error ends the
 * parse and is passed up unchanged, naming the field and quoting its text.
 */
#include "util/cron.h"
#include "util/text.h"

#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>

namespace nubo::util {

int CronValues::Count() const { return std::popcount(bits_); }

// The position of the only set bit is the value itself, which holds only when exactly one bit is
// set; hence the count first.
std::optional<int> CronValues::Single() const {
  if (Count() != 1) {
    return std::nullopt;
  }
  return std::countr_zero(bits_);
}

namespace {

struct FieldRule {
  std::string_view name;
  int min;
  int max;
  std::span<const std::string_view> names; // names[i] stands for min + i
  bool allowsQuestionMark;
};

// The order is the meaning: parseValue adds the index to the rule's min, so "MAR" at index 2 is 1
// + 2 = 3. Weekdays start from min 0, so "SUN" is 0.
constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// Day of week accepts 7 as a second Sunday, as most cron dialects do.
constexpr std::array<FieldRule, 5> kRules = {{
    {"minute", 0, 59, {}, false},
    {"hour", 0, 23, {}, false},
    {"day-of-month", 1, 31, {}, true},
    {"month", 1, 12, kMonthNames, false},
    {"day-of-week", 0, 7, kWeekdayNames, true},
}};

Error fieldError(const FieldRule& rule, std::string_view field, std::string_view why) {
  return Error(fmt::format("invalid {} field \"{}\": {}", rule.name, field, why));
}

// Succeeds only when the whole text is a number that fits an int. A leading "-" is accepted, so
// callers have to check the range themselves.
std::optional<int> parseNumber(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

Result<int> parseValue(const FieldRule& rule, std::string_view field, std::string_view text) {
  if (text.empty()) {
    return fieldError(rule, field, "missing value");
  }
  int value = 0;
  // Only a leading digit leads to parseNumber, so a negative number ends up as an unknown value.
  // The cast is needed because isdigit is undefined for negative char values.
  if (std::isdigit(static_cast<unsigned char>(text.front())) != 0) {
    const auto number = parseNumber(text);
    if (!number) {
      // Digits alone fail in parseNumber only when they overflow an int, so the message then
      // speaks of the range instead of "not a number".
      const bool allDigits = text.find_first_not_of("0123456789") == std::string_view::npos;
      return fieldError(rule, field,
                        allDigits ? fmt::format("{} is out of range {}-{}", text, rule.min, rule.max)
                                  : fmt::format("\"{}\" is not a number", text));
    }
    value = *number;
  } else {
    bool found = false;
    for (std::size_t i = 0; i < rule.names.size() && !found; ++i) {
      if (EqualsIgnoreCase(text, rule.names[i])) {
        value = rule.min + static_cast<int>(i);
        found = true;
      }
    }
    if (!found) {
      return fieldError(rule, field, fmt::format("unknown value \"{}\"", text));
    }
  }
  if (value < rule.min || value > rule.max) {
    return fieldError(rule, field, fmt::format("{} is out of range {}-{}", value, rule.min, rule.max));
  }
  return value;
}

// One comma-separated item: a value, a range, "*" or "?", each with an optional step.
Status addItem(const FieldRule& rule, std::string_view field, std::string_view item, CronValues& values) {
  if (item.empty()) {
    return fieldError(rule, field, "empty list item");
  }
  std::string_view range = item;
  int step = 1;
  bool hasStep = false;
  // The step is cut off before the range is looked at. In "1/2/3" it is "2/3", which is no number
  // and fails.
  if (const auto slash = item.find('/'); slash != std::string_view::npos) {
    range = item.substr(0, slash);
    const auto parsed = parseNumber(item.substr(slash + 1));
    if (!parsed || *parsed < 1) {
      return fieldError(rule, field,
                        fmt::format("step \"{}\" is not a positive number", item.substr(slash + 1)));
    }
    step = *parsed;
    hasStep = true;
  }

  int first = rule.min;
  int last = rule.max;
  if (range == "?" && !rule.allowsQuestionMark) {
    return fieldError(rule, field, "\"?\" is only allowed in the day fields");
  }
  // "?" gives the same full set as "*", so the schedule does not show which was written.
  if (range == "*" || range == "?") {
    if (rule.name == "day-of-week") {
      last = 6; // 7 would only repeat Sunday
    }
  } else if (const auto dash = range.find('-'); dash != std::string_view::npos) {
    auto a = parseValue(rule, field, range.substr(0, dash));
    if (!a) {
      return a.Err();
    }
    auto b = parseValue(rule, field, range.substr(dash + 1));
    if (!b) {
      return b.Err();
    }
    // Names are compared by number: "FRI-SUN" is 5-0 and fails, while "5-7" works because 7 is a
    // valid end.
    if (*a > *b) {
      return fieldError(rule, field, fmt::format("range {}-{} ends before it starts", *a, *b));
    }
    first = *a;
    last = *b;
  } else {
    auto a = parseValue(rule, field, range);
    if (!a) {
      return a.Err();
    }
    first = *a;
    // "a/n" runs from a to the end of the field; a lone "a" is just a.
    last = hasStep ? rule.max : *a;
  }

  // first <= last holds here, so at least one value is added and v never passes last. "10-30/15"
  // adds 10, sees 20 left and adds 25, then stops with only 5 left.
  for (int v = first;; v += step) {
    // 7 is folded into 0 only here, after the range checks, so "5-7" yields 5, 6 and 0.
    values.Add(rule.name == "day-of-week" && v == 7 ? 0 : v);
    if (last - v < step) { // also keeps a huge step from overflowing v
      break;
    }
  }
  return {};
}

Result<CronValues> parseField(const FieldRule& rule, std::string_view field) {
  CronValues values;
  std::size_t start = 0;
  // Runs once more after a last comma, so "1," ends in an empty item, which addItem rejects.
  while (true) {
    const auto comma = field.find(',', start);
    const auto item =
        field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto added = addItem(rule, field, item, values); !added) {
      return added.Err();
    }
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return values;
}

} // namespace

// The fields are views into `text`, which must outlive them. Runs of white space count as one
// separator, and leading or trailing space adds no empty field.
std::vector<std::string_view> SplitCronFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
      ++i;
    }
    const std::size_t begin = i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) == 0) {
      ++i;
    }
    if (i > begin) {
      fields.push_back(text.substr(begin, i - begin));
    }
  }
  return fields;
}

Result<CronSchedule> ParseCron(std::string_view expression) {
  const auto fields = SplitCronFields(expression);
  if (fields.size() != kRules.size()) {
    return Error(fmt::format(
        "cron expression \"{}\" has {} fields, expected 5 (minute hour day-of-month month day-of-week)",
        expression, fields.size()));
  }
  CronSchedule schedule;
  // Must stay in the order of kRules, since the two are matched by index alone. Fields are checked
  // one by one, not against each other: "0 0 31 2 *" parses.
  CronValues* targets[] = {&schedule.minute, &schedule.hour, &schedule.dayOfMonth, &schedule.month,
                           &schedule.dayOfWeek};
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    auto values = parseField(kRules[i], fields[i]);
    if (!values) {
      return values.Err();
    }
    *targets[i] = *values;
  }
  return schedule;
}

} // namespace nubo::util
