// Writes the manual page of the command tree to standard output; run by the build to make nubo.1.
#include <iostream>
#include <string>

#include "app/man_page.h"
#include "app/tree.h"
#include "config/build_settings.h"

int main() {
  using namespace nubo;
  app::Handlers handlers = app::NewHandlers(config::AppConfig{}, server::Server{}); // never used to send
  app::App tree = app::NewApp(handlers);
  app::Sort(tree.commands);
  // The build day, from the build time "2025-11-13T09:43:20" (SOURCE_DATE_EPOCH's when it is set).
  const std::string day(config::kBuildTime.substr(0, 10));
  app::WriteManPage(std::cout, tree, config::kVersion, day);
  std::cout.flush();
  return std::cout ? 0 : 1;
}
