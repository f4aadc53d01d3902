#include "server/transport/connection.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "server/transport/proxy.h"
#include "server/transport/text.h"

namespace nubo::server {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

const util::Error& NoResponse() {
  static const util::Error kError("cannot contact server");
  return kError;
}

const util::Error& ConnectionRefused() {
  static const util::Error kError("connection refused", NoResponse());
  return kError;
}

namespace {

std::string describe(const boost::system::error_code& ec) {
  if (ec == net::error::host_not_found) {
    return "host not found";
  }
  if (ec == net::error::host_not_found_try_again) {
    return "temporary failure in name resolution";
  }
  if (ec == net::error::no_data) {
    return "no address for host";
  }
  return text::LowerFirst(ec.message());
}

// The reason for a failed step: the deadline's text when it expired, else the error's.
std::string reason(const OperationResult& result, const Deadline& deadline) {
  return result.expired ? deadline.expiredText : describe(result.error);
}

std::string addressText(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// host:port with the port always given, as CONNECT and messages use it.
std::string authority(const Url& url) {
  const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  return host + ":" + std::to_string(url.EffectivePort());
}

util::Result<std::vector<tcp::endpoint>> resolve(net::io_context& context, const Url& hop,
                                                 const Deadline& deadline) {
  boost::system::error_code ec;
  const net::ip::address literal = net::ip::make_address(hop.host, ec);
  if (!ec) {
    return std::vector<tcp::endpoint>{tcp::endpoint(literal, hop.EffectivePort())};
  }
  tcp::resolver resolver(context);
  tcp::resolver::results_type results;
  const OperationResult result = RunOperation(
      context, deadline,
      [&](auto handler) {
        resolver.async_resolve(hop.host, std::to_string(hop.EffectivePort()),
                               [&results, handler](const boost::system::error_code& error,
                                                   tcp::resolver::results_type found) mutable {
                                 results = std::move(found);
                                 handler(error);
                               });
      },
      [&] { resolver.cancel(); });
  if (result.expired || result.error) {
    return util::Error("lookup " + hop.host + ": " + reason(result, deadline));
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) {
    return util::Error("lookup " + hop.host + ": no address for host");
  }
  return endpoints;
}

// TCP to the first address that accepts, in the resolver's order.
util::Result<Connection::PlainStream> dial(net::io_context& context, const Url& hop,
                                           const Deadline& deadline) {
  auto endpoints = resolve(context, hop, deadline);
  if (!endpoints) {
    return endpoints.Err();
  }
  Connection::PlainStream stream(context);
  OperationResult result;
  tcp::endpoint tried;
  for (const auto& endpoint : *endpoints) {
    stream.close();
    tried = endpoint;
    result = RunOperation(
        context, deadline, [&](auto handler) { stream.async_connect(endpoint, std::move(handler)); },
        [&] { stream.close(); });
    if (!result.error && !result.expired) {
      boost::system::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
      return stream;
    }
    if (result.expired) {
      break;
    }
  }
  const std::string message = "dial tcp " + addressText(tried) + ": " + reason(result, deadline);
  if (!result.expired && result.error == net::error::connection_refused) {
    return util::Error(message, ConnectionRefused());
  }
  return util::Error(message);
}

util::Status tunnel(net::io_context& context, Connection::PlainStream& stream, const Url& target,
                    const Url& proxy, const Deadline& deadline) {
  const std::string targetAuthority = authority(target);
  const auto fail = [&](const std::string& why) {
    return util::Error("proxy CONNECT " + targetAuthority + ": " + why);
  };
  const auto abort = [&] { stream.close(); };

  http::request<http::empty_body> request{http::verb::connect, targetAuthority, 11};
  request.set(http::field::host, targetAuthority);
  if (const std::string credentials = ProxyAuthorization(proxy); !credentials.empty()) {
    request.set(http::field::proxy_authorization, credentials);
  }
  OperationResult result = RunOperation(
      context, deadline, [&](auto handler) { http::async_write(stream, request, std::move(handler)); },
      abort);
  if (result.expired || result.error) {
    return fail(reason(result, deadline));
  }

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true); // a 2xx answer to CONNECT has no body: the tunnel starts right after the header
  result = RunOperation(
      context, deadline,
      [&](auto handler) { http::async_read_header(stream, buffer, parser, std::move(handler)); }, abort);
  if (result.expired || result.error) {
    return fail(reason(result, deadline));
  }
  const auto& response = parser.get();
  if (response.result_int() / 100 != 2) {
    std::string reason(response.reason());
    return util::Error("proxy refused CONNECT: " + std::to_string(response.result_int()) +
                       (reason.empty() ? "" : " " + reason));
  }
  if (buffer.size() != 0) {
    return fail("unexpected data after the proxy's answer");
  }
  return {};
}

util::Result<Connection> handshake(net::io_context& context, Connection::PlainStream stream,
                                   const Url& target, std::shared_ptr<ssl::context> tls,
                                   const Deadline& deadline) {
  const std::string where = "tls handshake with " + authority(target);
  Connection::TlsStream secure(std::move(stream), *tls);
  SSL* handle = secure.native_handle();
  if (target.IsIpLiteral()) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), target.host.c_str()) != 1) {
      return util::Error(where + ": cannot verify IP address " + target.host);
    }
  } else {
    // SSL_set_tlsext_host_name is a macro with a C cast; this is what it expands to.
    if (SSL_ctrl(handle, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(target.host.c_str())) != 1 ||
        SSL_set1_host(handle, target.host.c_str()) != 1) {
      return util::Error(where + ": cannot verify host name " + target.host);
    }
  }
  boost::system::error_code ignored;
  secure.set_verify_mode(ssl::verify_peer, ignored);
  const OperationResult result = RunOperation(
      context, deadline,
      [&](auto handler) { secure.async_handshake(ssl::stream_base::client, std::move(handler)); },
      [&] { beast::get_lowest_layer(secure).close(); });
  if (result.expired) {
    return util::Error(where + ": " + deadline.expiredText);
  }
  if (result.error) {
    const long verify = SSL_get_verify_result(handle);
    if (verify != X509_V_OK) {
      return util::Error(where + ": certificate verify failed (" + X509_verify_cert_error_string(verify) +
                         ")");
    }
    return util::Error(where + ": " + describe(result.error));
  }
  return Connection(std::move(secure), std::move(tls));
}

} // namespace

Connection::Connection(PlainStream stream) : stream_(std::in_place_index<0>, std::move(stream)) {}

Connection::Connection(TlsStream stream, std::shared_ptr<ssl::context> tls)
    : tls_(std::move(tls)), stream_(std::in_place_index<1>, std::move(stream)) {}

Connection::PlainStream& Connection::Tcp() {
  if (auto* plain = std::get_if<PlainStream>(&stream_)) {
    return *plain;
  }
  return beast::get_lowest_layer(std::get<TlsStream>(stream_));
}

bool Connection::LooksClosedByPeer() {
  auto& socket = Tcp().socket();
  if (!socket.is_open()) {
    return true;
  }
  pollfd watch{socket.native_handle(), POLLIN | POLLRDHUP, 0};
  // Anything readable on an idle connection is an end of stream, a reset, a TLS close_notify or bytes
  // nobody asked for: none leaves it fit for another request.
  return ::poll(&watch, 1, 0) != 0;
}

void Connection::Close() {
  boost::system::error_code ignored;
  Tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  Tcp().close();
}

namespace {

// Whether a folder of trusted certificates is indexed by subject hash ("5ad8a5d6.0"), so that OpenSSL
// can read the one certificate a chain needs instead of every one.
bool isHashedFolder(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.find('.');
    if (dot == 8 && name.size() > 9 &&
        std::all_of(name.begin(), name.begin() + 8,
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }) &&
        std::all_of(name.begin() + 9, name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      return true;
    }
  }
  return false;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The system's trusted roots, as a chain needs them. The bundle file holds every root (about 140) and
// is parsed whole before the first byte is sent, which costs more CPU than the rest of a short
// command; the hashed folder beside it is read one certificate at a time during verification. The
// bundle is still read when SSL_CERT_FILE names one, or when no folder is indexed. SSL_CERT_DIR may
// list folders separated by ':'.
void trustSystemRoots(SSL_CTX* context) {
  const std::string file = environment(X509_get_default_cert_file_env());
  std::string folders = environment(X509_get_default_cert_dir_env());
  if (folders.empty()) {
    folders = X509_get_default_cert_dir();
  }
  bool hashed = false;
  for (std::size_t start = 0; start <= folders.size() && !hashed;) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    hashed = end > start && isHashedFolder(folders.substr(start, end - start));
    start = end + 1;
  }
  if (!file.empty() || !hashed) {
    // The file named, or the bundle, with the folders: what OpenSSL itself does by default.
    SSL_CTX_set_default_verify_paths(context);
    return;
  }
  X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(context), X509_LOOKUP_hash_dir());
  if (lookup == nullptr || X509_LOOKUP_add_dir(lookup, folders.c_str(), X509_FILETYPE_PEM) != 1) {
    SSL_CTX_set_default_verify_paths(context);
  }
  ERR_clear_error(); // a folder that cannot be read leaves certificates unverified, not this call failed
}

util::Result<std::shared_ptr<ssl::context>> makeTlsContext(const TlsSettings& settings) {
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer);
    if (settings.caFile.empty()) {
      trustSystemRoots(context->native_handle());
    } else {
      boost::system::error_code ec;
      context->load_verify_file(settings.caFile, ec);
      if (ec) {
        return util::Error("load trusted certificates from " + settings.caFile + ": " + describe(ec));
      }
    }
    return context;
  } catch (const boost::system::system_error& e) {
    return util::Error("create tls context: " + describe(e.code()));
  }
}

} // namespace

util::Result<std::shared_ptr<ssl::context>> MakeTlsContext(const TlsSettings& settings) {
  // One context for every connection of the process that trusts the same roots (the API client, a
  // stream, the release check), while any of them holds it: loading the roots is the costly part.
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<ssl::context>> shared;
  const std::string key = settings.caFile + '\n' + environment(X509_get_default_cert_file_env()) + '\n' +
                          environment(X509_get_default_cert_dir_env());
  const std::lock_guard lock(mutex);
  if (auto existing = shared[key].lock()) {
    return existing;
  }
  auto made = makeTlsContext(settings);
  if (made) {
    shared[key] = *made;
  }
  return made;
}

util::Result<Connection> Connect(net::io_context& context, const Url& target, const std::optional<Url>& proxy,
                                 const ConnectOptions& options, std::shared_ptr<ssl::context> tls) {
  Deadline deadline{options.deadline, "request timed out", options.cancelled};
  if (options.connectTimeout) {
    deadline =
        Deadline::Earlier(deadline, Deadline{std::chrono::steady_clock::now() + *options.connectTimeout,
                                             "connection timed out"});
  }
  const bool secure = target.scheme == "https" || target.scheme == "wss";
  auto stream = dial(context, proxy ? *proxy : target, deadline);
  if (!stream) {
    if (proxy) {
      return util::Error("connect to proxy: " + stream.Err().Message(), stream.Err());
    }
    return stream.Err();
  }
  if (proxy && target.scheme != "http") {
    if (auto status = tunnel(context, *stream, target, *proxy, deadline); !status) {
      return status.Err();
    }
  }
  if (!secure) {
    return Connection(std::move(stream).Value());
  }
  // Made only once a peer is there to verify: loading the trusted certificates costs more than the
  // rest of a short command, and a host that cannot be reached needs none.
  if (!tls) {
    auto made = MakeTlsContext(options.tls);
    if (!made) {
      return made.Err();
    }
    tls = std::move(made).Value();
  }
  return handshake(context, std::move(stream).Value(), target, std::move(tls), deadline);
}

} // namespace nubo::server
