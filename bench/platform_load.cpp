// Load on a running nubo-platform from another process: THREADS keep-alive connections, each making
// REQUESTS calls that alternate between creating a project and reading the account's default
// project; then every project created must be listed. With --check N it only verifies that N such projects
// exist (after a restart of the server).
//
//   nubo_platform_load --api http://127.0.0.1:PORT/v1 --email E --password P [--threads 32]
//                      [--requests 200] [--prefix load-] [--check N]
// Projects are named PREFIX-T-I; every name starting with "load-" counts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Target {
  std::string host;
  std::string port;
  std::string prefix; // "/v1"
};

std::optional<Target> parseRoot(const std::string& root) {
  const std::string scheme = "http://";
  if (root.rfind(scheme, 0) != 0) {
    return std::nullopt;
  }
  const std::size_t slash = root.find('/', scheme.size());
  const std::string hostPort = root.substr(scheme.size(), slash - scheme.size());
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  return Target{hostPort.substr(0, colon), hostPort.substr(colon + 1),
                slash == std::string::npos ? "" : root.substr(slash)};
}

// One keep-alive connection, reopened when the server closes it.
class Client {
public:
  explicit Client(Target target) : target_(std::move(target)), socket_(ioc_) {}

  // The status and body, or status 0 when the exchange failed.
  std::pair<int, std::string> Call(http::verb verb, const std::string& path, const std::string& token,
                                   const std::string& body = "") {
    for (int attempt = 0; attempt < 2; ++attempt) {
      beast::error_code ec;
      if (!socket_.is_open()) {
        tcp::resolver resolver(ioc_);
        asio::connect(socket_, resolver.resolve(target_.host, target_.port, ec), ec);
        if (ec) {
          return {0, ec.message()};
        }
      }
      http::request<http::string_body> request{verb, target_.prefix + path, 11};
      request.set(http::field::host, target_.host);
      request.set(http::field::content_type, "application/json");
      if (!token.empty()) {
        request.set(http::field::authorization, "bearer " + token);
      }
      request.body() = body;
      request.prepare_payload();
      http::write(socket_, request, ec);
      http::response<http::string_body> response;
      if (!ec) {
        http::read(socket_, buffer_, response, ec);
      }
      if (ec) {
        socket_.close(ec);
        continue; // the server may have closed an idle connection: one more try on a new one
      }
      if (!response.keep_alive()) {
        socket_.close(ec);
      }
      return {static_cast<int>(response.result_int()), std::move(response.body())};
    }
    return {0, "connection lost"};
  }

private:
  Target target_;
  asio::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

std::size_t countLoadProjects(const std::string& body, const std::string& prefix = "load-") {
  const nlohmann::json listing = nlohmann::json::parse(body, nullptr, false);
  if (!listing.is_object() || !listing["data"].is_array()) {
    return 0;
  }
  return static_cast<std::size_t>(
      std::count_if(listing["data"].begin(), listing["data"].end(), [&prefix](const auto& p) {
        return p.is_object() && p.value("name", "").rfind(prefix, 0) == 0;
      }));
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) {
    return 0;
  }
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
  return values[index];
}

} // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags{{"threads", "32"}, {"requests", "200"}, {"prefix", "load-"}};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) == 0) {
      flags[name.substr(2)] = argv[i + 1];
    }
  }
  const auto target = parseRoot(flags["api"]);
  if (!target || flags["email"].empty()) {
    std::fprintf(stderr, "usage: nubo_platform_load --api http://HOST:PORT/v1 --email E --password P "
                         "[--threads T] [--requests N] [--check COUNT]\n");
    return 2;
  }
  Client admin(*target);
  const nlohmann::json credentials{{"email", flags["email"]}, {"password", flags["password"]}};
  auto [loginStatus, loginBody] = admin.Call(http::verb::post, "/login", "", credentials.dump());
  const nlohmann::json login = nlohmann::json::parse(loginBody, nullptr, false);
  if (loginStatus != 200 || !login.is_object()) {
    std::fprintf(stderr, "login failed: %d %s\n", loginStatus, loginBody.c_str());
    return 1;
  }
  const std::string token = login["data"]["token"];
  const std::string account = login["data"]["account"];

  if (flags.count("check") != 0) {
    const std::size_t want = std::stoul(flags["check"]);
    const std::size_t found = countLoadProjects(admin.Call(http::verb::get, "/projects", token).second);
    std::printf("after restart: %zu of %zu projects present\n", found, want);
    return found == want ? 0 : 1;
  }

  const std::string prefix = flags["prefix"];
  const int threads = std::stoi(flags["threads"]);
  const int requests = std::stoi(flags["requests"]);
  std::atomic<int> failures{0};
  std::atomic<int> created{0};
  std::mutex latencyMutex;
  std::vector<double> latencies;
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      Client client(*target);
      std::vector<double> mine;
      for (int i = 0; i < requests; ++i) {
        const Clock::time_point sent = Clock::now();
        int status = 0;
        if (i % 2 == 0) {
          const nlohmann::json project{{"name", prefix + std::to_string(t) + "-" + std::to_string(i)},
                                       {"account_id", account},
                                       {"description", "load test"}};
          status = client.Call(http::verb::post, "/projects", token, project.dump()).first;
          if (status == 200 || status == 201) {
            ++created;
          }
        } else {
          status = client.Call(http::verb::get, "/projects/default/", token).first;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (status < 200 || status >= 300) {
          ++failures;
        }
      }
      std::lock_guard<std::mutex> lock(latencyMutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t listed =
      countLoadProjects(admin.Call(http::verb::get, "/projects", token).second, prefix);
  const std::size_t total = latencies.size();
  std::printf("%d connections x %d requests: %zu requests in %.2f s, %.0f requests/s\n", threads, requests,
              total, seconds, static_cast<double>(total) / seconds);
  std::printf("latency ms: p50 %.2f, p99 %.2f, max %.2f\n", percentile(latencies, 0.5),
              percentile(latencies, 0.99), percentile(latencies, 1.0));
  std::printf("failed requests: %d; projects created %d, listed %zu\n", failures.load(), created.load(),
              listed);
  return failures == 0 && listed == static_cast<std::size_t>(created.load()) ? 0 : 1;
}
