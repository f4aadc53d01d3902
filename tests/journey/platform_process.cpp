/*
 * Runs the platform's binary as a child process for the journey tests and talks to it over plain
 * HTTP. Start launches the server on a port the system picks, then takes the API root from the
 * line the server prints; that root is what tests hand to clients and to CallApi. Stop ends and
 * reaps the child, and the destructor does so for a test that returns early. Account creation runs
 * the same binary as a separate, short command on the same data folder.
 */
#include "journey/platform_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/spawn.h"

namespace nubo::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// A fixed set shared by the server and the one-off commands, so that neither depends on the locale
// or time zone of the machine running the tests.
std::map<std::string, std::string> platformEnvironment() {
  return {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}};
}

// Reads until a full line arrives, the pipe closes or the deadline passes.
std::string readLine(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in steps of 100 ms so that the deadline is looked at regularly. A timeout (0) and an
    // interrupted call (-1) both just go round again.
    if (::poll(&p, 1, 100) <= 0) {
      continue;
    }
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // 0 means the writing end is closed, typically because the server exited. What has arrived so
    // far is returned, and the caller notices the missing newline.
    if (n <= 0) {
      break;
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

} // namespace

PlatformProcess::~PlatformProcess() {
  // Stop resets `pid_`, so nothing happens here after an explicit Stop or when the launch failed.
  if (pid_ > 0) {
    Stop();
  }
}

std::string PlatformProcess::Start() {
  detail::Pipe out;
  if (auto error = detail::MakePipe(out)) {
    return *error;
  }
  detail::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Standard error goes to a file rather than a pipe: nobody has to drain it while the server
  // runs, and Log can read it at any time.
  detail::UniqueFd log(
      ::open((logDir_.Path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  detail::LaunchPlan plan;
  plan.executable = NUBO_PLATFORM_BINARY;
  plan.args = {"serve", "--data", dataDir_.string(), "--listen", "127.0.0.1:0"};
  // The caller's flags follow the fixed ones.
  plan.args.insert(plan.args.end(), serveFlags_.begin(), serveFlags_.end());
  plan.environment = platformEnvironment();
  plan.stdinFd = in.Get();
  plan.stdoutFd = out.write.Get();
  plan.stderrFd = log.Get();
  detail::Launched launched = detail::Launch(plan);
  if (launched.pid < 0) {
    return launched.error;
  }
  // Stored before the listening line is checked, so that a server which started but never reported
  // its address is still stopped by the destructor.
  pid_ = launched.pid;
  // Closes this process's copy of the writing end. While it stayed open, the pipe would not report
  // its end when the server died, and readLine would sit out the full 30 seconds.
  out.write.Reset();
  const std::string line = readLine(out.read.Get(), std::chrono::seconds(30));
  const std::string prefix = "listening on ";
  if (!line.starts_with(prefix) || !line.ends_with("\n")) {
    return "no listening line, got: " + line + "\nlog: " + Log();
  }
  apiRoot_ = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  return "";
}

int PlatformProcess::Stop() {
  if (pid_ <= 0) {
    return -1;
  }
  ::kill(pid_, SIGTERM);
  const detail::ExitStatus status = detail::Reap(pid_);
  // The system may reuse a reaped process id, so forgetting it keeps a second Stop from signalling
  // a stranger; that call returns -1.
  pid_ = -1;
  return status.exitCode;
}

std::string PlatformProcess::Log() const {
  std::ifstream in(logDir_.Path() / "stderr");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessResult RunPlatformCommand(std::vector<std::string> args, const std::string& input) {
  ProcessOptions options;
  options.executable = NUBO_PLATFORM_BINARY;
  options.args = std::move(args);
  options.environment = platformEnvironment();
  options.standardInput = input;
  return RunProcess(options);
}

std::string AddUser(const std::filesystem::path& dataDir, const std::string& email,
                    const std::string& password, std::vector<std::string> extraFlags) {
  std::vector<std::string> args = {"user",    "add", "--data",          dataDir.string(),
                                   "--email", email, "--password-stdin"};
  args.insert(args.end(), extraFlags.begin(), extraFlags.end());
  // The password goes in on standard input, as --password-stdin asks, and so stays out of the
  // argument list.
  ProcessResult r = RunPlatformCommand(args, password + "\n");
  // 37 is the 36-character id plus its newline; output of another length counts as failure.
  if (r.exitCode != 0 || r.out.size() != 37) {
    return "";
  }
  return r.out.substr(0, 36);
}

HttpAnswer CallApi(const std::string& apiRoot, const std::string& method, const std::string& path,
                   const std::string& token, const std::string& body) {
  return CallApiFrom("", apiRoot, method, path, token, body);
}

HttpAnswer CallApiFrom(const std::string& source, const std::string& apiRoot, const std::string& method,
                       const std::string& path, const std::string& token, const std::string& body) {
  // apiRoot is http://127.0.0.1:PORT/v1, or the same without a path
  const std::size_t pathStart = apiRoot.find('/', 7);
  const std::string hostPort = apiRoot.substr(7, pathStart - 7);
  const std::string prefix = pathStart == std::string::npos ? "" : apiRoot.substr(pathStart);
  const std::string port = hostPort.substr(hostPort.find(':') + 1);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  if (!source.empty()) {
    // A socket must be open before it can be bound. Port 0 lets the system choose the local port;
    // only the source address matters.
    socket.open(boost::asio::ip::tcp::v4());
    socket.bind({boost::asio::ip::make_address(source), 0});
  }
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
  // 11 stands for HTTP/1.1 in Beast.
  http::request<http::string_body> request{http::string_to_verb(method), prefix + path, 11};
  request.set(http::field::host, hostPort);
  request.set(http::field::content_type, "application/json");
  if (!token.empty()) {
    request.set(http::field::authorization, "bearer " + token);
  }
  request.body() = body;
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  request.prepare_payload();
  // This and the read below throw on a network error, so a dropped connection surfaces as an
  // exception and not as an answer with status 0.
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  HttpAnswer answer;
  answer.status = static_cast<int>(response.result_int());
  answer.retryAfter = std::string(response[http::field::retry_after]);
  // With exceptions turned off, a body that is not JSON parses to a "discarded" value, which is
  // replaced by null below so that tests can inspect it normally.
  answer.body = nlohmann::json::parse(response.body(), nullptr, false);
  if (answer.body.is_discarded()) {
    answer.body = nullptr;
  }
  return answer;
}

} // namespace nubo::testing
