#pragma once

// The two long-lived websocket sessions under the API root: following a service's logs and running
// a command in a container.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/server.h"
#include "server/transport/connector.h"
#include "server/transport/proxy.h"
#include "util/result.h"

namespace nubo::server {

// A close frame received from the platform.
struct CloseFrame {
  std::uint16_t code = 0;
  std::string reason;
};

// The close code of the exec session whose reason is the remote command's exit status.
inline constexpr std::uint16_t kExecStatusCloseCode = 3001;
inline constexpr std::uint16_t kNormalCloseCode = 1000;

// An open websocket connection. One thread at a time may read; writes from several threads are
// serialised; Close() may be called from any thread, any number of times, and makes a blocked read or
// write return an error.
class WebsocketConnection {
public:
  struct Impl;
  explicit WebsocketConnection(std::unique_ptr<Impl> impl);
  ~WebsocketConnection();
  WebsocketConnection(const WebsocketConnection&) = delete;
  WebsocketConnection& operator=(const WebsocketConnection&) = delete;

  // The next whole message, text or binary. Fails once the stream ended; PeerClose() then tells
  // whether the platform closed it with a close frame.
  util::Result<std::string> ReadMessage();
  // Every whole message that has arrived, in order, waiting for one when none has; the views stay
  // valid until the next read. Fails as ReadMessage does once no whole message is left.
  util::Status ReadMessages(std::vector<std::string_view>& messages);
  // The next piece of message data as it arrives (at most `limit` bytes, never crossing a message),
  // so that large messages need not be held whole.
  util::Result<std::string> ReadSome(std::size_t limit);
  // All message data that has arrived, across messages, waiting for some when none has: a bounded
  // amount, valid until the next read. Fails as ReadSome does.
  util::Result<std::string_view> ReadAvailable();
  // The close frame that ended reading, once a read failed because of it.
  std::optional<CloseFrame> PeerClose() const;
  // Why reading ended when the connection was lost (dropped by the peer or the network, pings left
  // unanswered, our close never answered); nullopt while reading goes on, after a close frame from
  // the platform, and after Close().
  std::optional<std::string> Lost() const;

  // Sends one binary message.
  util::Status WriteBinary(std::string_view payload);
  // Sends a close frame; the platform's answer ends a pending read. Fails when the connection is no
  // longer open.
  util::Status WriteClose(std::uint16_t code, std::string_view reason);
  // Ends our side: sends a close frame and goes on reading, so that output still on its way arrives
  // until the platform's close frame (waited for as long as data keeps coming, else the closing-
  // handshake limit). Fails when the connection is no longer open.
  util::Status CloseSending(std::uint16_t code);
  // Drops the connection at once.
  void Close();

private:
  std::unique_ptr<Impl> impl_;
};

// How a session reaches the platform: as the REST layer does, unless a test says otherwise.
struct StreamOptions {
  ProxyEnvironment proxies = ProxyEnvironment::FromProcess();
  TlsSettings tls;
  // How often the platform is pinged; the connection counts as lost after three pings in a row go
  // unanswered.
  std::chrono::milliseconds pingInterval = std::chrono::seconds(30);
};

// The multi-valued exec parameters; sent as a form, keys sorted, values of one key in order.
using ExecQuery = std::map<std::string, std::vector<std::string>>;

// The follow-logs URL for the API root: the root's own path followed by the stream's path and query.
util::Result<std::string> FollowLogsUrl(const std::string& rootEndpoint, const std::string& project,
                                        const std::string& service, const std::string& replica,
                                        std::uint64_t limit);
// The exec URL for the API root: "/deployments/exec" joined to the root's path, with the query.
util::Result<std::string> ExecUrl(const std::string& rootEndpoint, const ExecQuery& query);

// Opens the log stream of a service (`service` and `replica` may be empty). Errors are the
// connection's own texts.
util::Result<std::unique_ptr<WebsocketConnection>>
FollowLogs(const Server& server, const std::string& project, const std::string& service,
           const std::string& replica, std::uint64_t limit, const StreamOptions& options = {});

// Opens an exec session. A refused handshake gives the platform's envelope message, else
// "received response %d from server".
util::Result<std::unique_ptr<WebsocketConnection>> Exec(const Server& server, const ExecQuery& query,
                                                        const StreamOptions& options = {});

} // namespace nubo::server
