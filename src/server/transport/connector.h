#pragma once

// What opening a connection needs to know, without the networking library: connection.h declares
// the connection itself and Connect().

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "util/error.h"

namespace nubo::server {

struct TlsSettings {
  // PEM file of the trusted roots; empty for the system's trusted roots.
  std::string caFile;
};

struct ConnectOptions {
  TlsSettings tls;
  // Bound on establishing the connection (name lookup, TCP, proxy tunnel, TLS handshake); none by
  // default. Expiry reports "connection timed out".
  std::optional<std::chrono::milliseconds> connectTimeout;
  // Bound on the whole operation the connection is made for; expiry reports "request timed out".
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Raised by another thread to give up at once, as if the deadline had passed.
  const std::atomic<bool>* cancelled = nullptr;
};

// The cause of every error of a request that got no response at all: the host was not found, the
// network or the host was unreachable, the connection was refused or reset, the TLS handshake failed, a
// time limit passed, or the peer sent nothing that reads as an HTTP response. Its text, "cannot
// contact server", is what the request layer tells users; test with `error.Is(NoResponse())`.
const util::Error& NoResponse();

// The cause of every error that comes from a refused TCP connection, to the target or to a proxy:
// test with `error.Is(ConnectionRefused())`. Its own cause is NoResponse().
const util::Error& ConnectionRefused();

} // namespace nubo::server
