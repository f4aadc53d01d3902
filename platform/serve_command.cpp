/*
 * Runs the server command: parses flags into server options, opens the data folder, builds the
 * router and serves until the server stops. Bad arguments return 2, and a failure to open the
 * database or to start listening returns 1, each with a message on `err`. The database is created
 * before the router and server that use it, so it is destroyed after them. The listening line is
 * printed only once Listen has succeeded.
 */
#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <ostream>

#include <fmt/core.h>

#include "auth/tokens.h"
#include "command_line.h"
#include "commands.h"
#include "http/http_server.h"
#include "routes/routes.h"
#include "store/data_folder.h"
#include "util/duration.h"

namespace nubo::platform {
namespace {

// Splits at the last colon because an IPv6 address contains colons itself. "[HOST]:8080" gives the
// address HOST without its brackets and port 8080; an empty address is refused.
util::Status parseListen(const std::string& text, ServerOptions& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return util::Error("--listen takes ADDRESS:PORT, for example 127.0.0.1:0");
  }
  unsigned port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(begin, end, port);
  // An empty port fails in from_chars, and trailing characters leave `stop` short of `end`. The
  // range check keeps the later cast to unsigned short from cutting the value: 65536 would become
  // 0.
  if (ec != std::errc() || stop != end || port > 65535) {
    return util::Error("invalid port in --listen " + text);
  }
  options.address = text.substr(0, colon);
  if (options.address.size() > 2 && options.address.front() == '[' && options.address.back() == ']') {
    options.address = options.address.substr(1, options.address.size() - 2);
  }
  options.port = static_cast<unsigned short>(port);
  return {};
}

// Time limits tests shorten; not in the usage text.
util::Status parseTimeouts(const ParsedFlags& flags, ServerOptions& options) {
  // Each flag name is paired with a pointer to the option it fills, so an absent flag leaves that
  // option's default untouched.
  const std::pair<const char*, std::chrono::milliseconds*> limits[] = {
      {"handshake-timeout", &options.handshakeTimeout},
      {"header-timeout", &options.headerTimeout},
      {"body-timeout", &options.bodyTimeout},
      {"idle-timeout", &options.idleTimeout},
  };
  for (const auto& [name, limit] : limits) {
    if (!flags.Has(name)) {
      continue;
    }
    auto duration = util::ParseGoDuration(flags.Value(name));
    // The value is rounded up to whole milliseconds below, so a positive duration of 500
    // microseconds becomes 1 ms and not zero.
    if (!duration || *duration <= std::chrono::nanoseconds::zero()) {
      return util::Error(fmt::format("--{} takes a positive duration such as 10s or 500ms", name));
    }
    *limit = std::chrono::ceil<std::chrono::milliseconds>(*duration);
  }
  return {};
}

// Idle connections are cheap to the server, but each is a descriptor: take what the system allows.
void raiseOpenFileLimit() {
  rlimit limit{};
  // Only the soft limit moves, up to the hard limit, which needs no privilege. A failure is
  // ignored and the server goes on with the limit it had.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

} // namespace

int RunServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Whoever started the server may stop reading its output; that must not end it.
  std::signal(SIGPIPE, SIG_IGN);
  auto flags = ParseFlags(args,
                          {"data", "listen", "tls-cert", "tls-key", "releases", "handshake-timeout",
                           "header-timeout", "body-timeout", "idle-timeout"},
                          {});
  if (!flags) {
    err << "nubo-platform serve: " << flags.Err().Message() << "\n";
    return 2;
  }
  ServerOptions options;
  // Port 0 in the default lets the system choose a free port, which the listening line later
  // reports.
  if (util::Status listen =
          parseListen(flags->Has("listen") ? flags->Value("listen") : "127.0.0.1:0", options);
      !listen) {
    err << "nubo-platform serve: " << listen.Err().Message() << "\n";
    return 2;
  }
  if (util::Status timeouts = parseTimeouts(*flags, options); !timeouts) {
    err << "nubo-platform serve: " << timeouts.Err().Message() << "\n";
    return 2;
  }
  if (flags->Has("tls-cert")) {
    options.tlsCertificate = flags->Value("tls-cert");
  }
  if (flags->Has("tls-key")) {
    options.tlsKey = flags->Value("tls-key");
  }

  auto db = OpenDataFolder(flags->Value("data"));
  if (!db) {
    err << "nubo-platform serve: " << db.Err().Message() << "\n";
    return 1;
  }
  Router router([&db](std::string_view token) { return Authenticate(**db, token); });
  AddAllRoutes(router, **db);
  if (flags->Has("releases")) {
    // With an error_code, is_directory returns false for a missing or unreadable path instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(flags->Value("releases"), ec)) {
      err << "nubo-platform serve: --releases " << flags->Value("releases") << " is not a folder\n";
      return 2;
    }
    AddReleaseRoutes(router, flags->Value("releases"));
  }

  // Done before listening so that the higher limit holds from the first connection.
  raiseOpenFileLimit();
  auto server = HttpServer::Listen(router, options);
  if (!server) {
    err << "nubo-platform serve: " << server.Err().Message() << "\n";
    return 1;
  }
  // Scripts wait for this line to learn the port.
  out << "listening on " << (*server)->ApiRoot() << "\n";
  // Output to a pipe is usually buffered, and Run comes next; without the flush a waiting script
  // might not see the line while the server runs.
  out.flush();
  (*server)->Run();
  // The server has joined every thread; the database closes when `db` goes.
  out << "stopped\n";
  return 0;
}

} // namespace nubo::platform
