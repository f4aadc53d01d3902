// What every run of the client pays before its command does anything: building and sorting the
// command tree, and parsing the command line down to the action.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "app/runner.h"
#include "app/tree.h"
#include "cli/terminal.h"

namespace {

using nubo::app::App;
using nubo::app::Handlers;

void BuildAndSortTree(benchmark::State& state) {
  for (auto _ : state) {
    Handlers handlers = nubo::app::NewHandlers({}, {});
    App app = nubo::app::NewApp(handlers);
    nubo::app::Sort(app.commands);
    benchmark::DoNotOptimize(app.commands.data());
  }
}
BENCHMARK(BuildAndSortTree);

// Runs the sorted tree on `args` once per iteration, with buffers for streams. Without a stored
// token the guard stops before any network call, so this times parsing and dispatch alone.
void runRepeatedly(benchmark::State& state, const std::vector<std::string>& args) {
  Handlers handlers = nubo::app::NewHandlers({}, {});
  App app = nubo::app::NewApp(handlers);
  nubo::app::Sort(app.commands);
  nubo::cli::SystemTerminal terminal;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  nubo::cli::IoContext io{in, out, err, terminal};
  for (auto _ : state) {
    out.str("");
    err.str("");
    benchmark::DoNotOptimize(nubo::app::Run(app, args, io).Status());
  }
}

void DispatchCommandLine(benchmark::State& state) {
  runRepeatedly(state, {"logs", "-p", "web", "--last", "1h", "api", "-f", "--limit=10"});
}
BENCHMARK(DispatchCommandLine);

void PrintHelp(benchmark::State& state) { runRepeatedly(state, {"--help"}); }
BENCHMARK(PrintHelp);

} // namespace
