/*
 * Picks a subcommand from the leading arguments, passes it the remaining ones with the standard
 * streams, and returns its status as the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  nubo-platform serve --data DIR [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                      [--releases DIR]\n"
    "  nubo-platform user add --data DIR --email EMAIL --password-stdin [--plan free|paid]\n"
    "                         [--onboarding-pending] [--password-change-required]\n"
    "  nubo-platform promo add --data DIR --code CODE --amount EUR\n";

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // `skip` must not exceed the argument count; the size checks in the conditions below ensure that
  // before each call.
  auto rest = [&](std::size_t skip) {
    return std::vector<std::string>(args.begin() + static_cast<long>(skip), args.end());
  };
  // Stays 2 when no command matches, so a usage error exits with 2 after printing the usage text.
  int status = 2;
  if (!args.empty() && args[0] == "serve") {
    status = nubo::platform::RunServe(rest(1), std::cout, std::cerr);
  } else if (args.size() >= 2 && args[0] == "user" && args[1] == "add") {
    status = nubo::platform::RunUserAdd(rest(2), std::cin, std::cout, std::cerr);
  } else if (args.size() >= 2 && args[0] == "promo" && args[1] == "add") {
    status = nubo::platform::RunPromoAdd(rest(2), std::cout, std::cerr);
  } else {
    std::cerr << kUsage;
  }
  std::cout.flush();
  return status;
}
