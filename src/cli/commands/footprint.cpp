/*
 * Fetches the footprint metrics of an account or a project over a time window and prints them as a
 * table or, for an account, as JSON on request. The window is settled before any request is made,
 * and a bad one ends the command. For a table, the fetch runs under the spinner and its result
 * goes to showTable, which prints the heading and then the sorted rows. Times from the platform
 * are clamped before they become nanoseconds.
 */
#include "cli/commands/footprint.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/json_codec.h"
#include "cli/messages.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "cli/time_window.h"
#include "util/rfc3339.h"
#include "util/time.h"

namespace nubo::cli::commands {
namespace {

constexpr const char* kSpinnerPrefix = "Calculating your applications footprint";

// Four decimals for every value, so 1.5 is shown as "1.5000".
std::string formatFootprintValue(double value) { return fmt::format("{:.4f}", value); }

// Seconds as the clock's nanoseconds can hold them, so that values the platform sends never overflow.
std::chrono::nanoseconds clampedSeconds(std::int64_t seconds) {
  // Comes to 9223372036 seconds, about 292 years either way; one second more would overflow when
  // multiplied into nanoseconds.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  return std::chrono::seconds(std::clamp(seconds, -kLimit, kLimit));
}

// How a failed request is told, with or without the spinner.
FailureText fetchFailure() { return {"\nCannot calculate your applications footprint: "}; }

void printHeading(std::ostream& out, const api::UnixPeriod& period) {
  std::int64_t length = 0;
  // The builtin returns true on overflow, and the length then saturates in the direction of the
  // difference. Ordinary bounds just subtract: 1000 to 4600 gives 3600 seconds.
  if (__builtin_sub_overflow(period.End, period.Start, &length)) {
    length = period.End > period.Start ? std::numeric_limits<std::int64_t>::max()
                                       : std::numeric_limits<std::int64_t>::min();
  }
  PrintMessage(out, "\nFootprint calculated over {}\n\n", ParseDuration(clampedSeconds(length)));
}

// The metrics under their heading, once fetched.
Outcome showTable(IoContext& io, util::Result<api::FootprintMetrics> metrics) {
  if (!metrics) {
    return Ended(io.err, metrics.Err());
  }
  // The heading has to read the period before the next line moves the metrics away.
  printHeading(io.out, metrics->Period);
  detail::PrintFootprint(io.out, std::move(*metrics), io.settings.Attributes());
  return Outcome::Success();
}

} // namespace

namespace detail {

// With neither bound the window is the last hour: at 12:00 it runs from 11:00 to 12:00. An end
// alone is refused, while a start alone is passed on with an empty end and `now`.
util::Result<server::Period> ParsePeriod(const std::string& start, const std::string& end,
                                         std::chrono::system_clock::time_point now) {
  if (start.empty() && end.empty()) {
    return server::Period{now - std::chrono::hours(1), now};
  }
  if (start.empty()) {
    return util::Error("incorrect arguments, please provide a start timestamp");
  }
  return ParseTimeWindow(start, end, now);
}

// Takes the metrics by value because it sorts the entries in place.
void PrintFootprint(std::ostream& out, api::FootprintMetrics metrics, bool bold) {
  std::vector<api::ServiceFootprint>& entries = metrics.Footprint;
  if (entries.empty()) {
    PrintMessage(out, "\nNo data to be shown, try a different time range, see:\n\tnubo footprint --help\n");
    return;
  }
  // Orders by project, then service, then time: web at 200, api at 300 and web at 100 in one
  // project come out as api 300, web 100, web 200. Full ties keep the order they arrived in.
  std::stable_sort(
      entries.begin(), entries.end(), [](const api::ServiceFootprint& a, const api::ServiceFootprint& b) {
        return std::tie(a.ProjectName, a.Name, a.Timestamp) < std::tie(b.ProjectName, b.Name, b.Timestamp);
      });
  Table rows = {{"PROJECT", "SERVICE", "ENERGY (Wh)", "CARBON INTENSITY (gCO2eq)", "TIME"}};
  for (const api::ServiceFootprint& e : entries) {
    // An entry marked erroneous keeps its row, with "Error" in both number cells, so the gap stays
    // visible.
    rows.push_back(
        {e.ProjectName, e.Name, e.IsErroneous ? "Error" : formatFootprintValue(e.Energy),
         e.IsErroneous ? "Error" : formatFootprintValue(e.CarbonIntensity),
         util::FormatRFC3339Local(std::chrono::system_clock::time_point(clampedSeconds(e.Timestamp)))});
  }
  PrintTabularData(out, rows, bold);
  PrintMessage(out, "\nFor more information please visit {}\n", metrics.Reference);
}

} // namespace detail

Outcome FootprintCommands::Account(const std::string& accountId, const FootprintOptions& options,
                                   IoContext& io) const {
  auto period = detail::ParsePeriod(options.start, options.end, std::chrono::system_clock::now());
  if (!period) {
    PrintError(io.err, "Cannot calculate your applications footprint: {}\n", period.Err().Message());
    return Ended(io.err, period.Err());
  }
  // Shared by the table and JSON paths. It captures by reference, so it must not outlive this
  // call.
  auto fetch = [&] { return s.GetAccountFootprint(accountId, *period, options.history); };
  if (options.format != "json") {
    return showTable(io, SpinnerStep(io, kSpinnerPrefix, fetchFailure(), fetch));
  }
  // JSON goes to programs: no spinner text may precede it.
  auto metrics = fetch();
  // Without SpinnerStep the failure text has to be printed here, built from the same parts so that
  // both formats word it alike.
  if (!metrics) {
    const FailureText failure = fetchFailure();
    PrintError(io.err, "{}{}{}", failure.before, metrics.Err().Message(), failure.after);
    return Ended(io.err, metrics.Err());
  }
  // The encoded string is a temporary that lives until the end of this statement, long enough for
  // the view passed to the call.
  PrintMessage(io.out, std::string_view(api::EncodeJson(*metrics)));
  return Outcome::Success();
}

Outcome FootprintCommands::Project(const std::string& name, const FootprintOptions& options,
                                   IoContext& io) const {
  auto period = detail::ParsePeriod(options.start, options.end, std::chrono::system_clock::now());
  if (!period) {
    PrintError(io.err, "Cannot calculate your applications footprint: {}", period.Err().Message());
    return Ended(io.err, period.Err());
  }
  // The argument is evaluated first, so the spinner step is over before showTable prints.
  return showTable(io, SpinnerStep(io, kSpinnerPrefix, fetchFailure(),
                                   [&] { return s.GetProjectFootprint(name, *period, options.history); }));
}

} // namespace nubo::cli::commands
