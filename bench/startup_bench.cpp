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

void DispatchCommandLine(benchmark::State& state) {
  Handlers handlers = nubo::app::NewHandlers({}, {});
  App app = nubo::app::NewApp(handlers);
  nubo::app::Sort(app.commands);
  nubo::cli::SystemTerminal terminal;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  nubo::cli::IoContext io{in, out, err, terminal};
  const std::vector<std::string> args = {"logs", "-p", "web", "--last", "1h", "api", "-f", "--limit=10"};
  for (auto _ : state) {
    out.str("");
    err.str("");
    benchmark::DoNotOptimize(nubo::app::Run(app, args, io).Status());
  }
}
BENCHMARK(DispatchCommandLine);

void PrintHelp(benchmark::State& state) {
  Handlers handlers = nubo::app::NewHandlers({}, {});
  App app = nubo::app::NewApp(handlers);
  nubo::app::Sort(app.commands);
  nubo::cli::SystemTerminal terminal;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  nubo::cli::IoContext io{in, out, err, terminal};
  const std::vector<std::string> args = {"--help"};
  for (auto _ : state) {
    out.str("");
    benchmark::DoNotOptimize(nubo::app::Run(app, args, io).Status());
  }
}
BENCHMARK(PrintHelp);

} // namespace
