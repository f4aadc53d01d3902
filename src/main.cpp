/*
 * Turns the command line into a string vector, runs the application over the standard streams and
 * a system terminal, and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/entry.h"
#include "cli/io.h"
#include "cli/terminal.h"

// The streams and the terminal are passed in through IoContext, so the application gets them from
// here. The terminal is declared before the context that takes it, because it must outlive the
// call to Main.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  nubo::cli::SystemTerminal terminal;
  nubo::cli::IoContext io{std::cin, std::cout, std::cerr, terminal};
  const int status = nubo::app::Main(args, io);
  std::cout.flush();
  return status;
}
