#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::platform {

// One accepted websocket connection as a websocket route's handler sees it, whatever the transport
// (plain or TLS) underneath. Used from the connection's own thread only; pings are answered while it
// is in a call.
class WebsocketChannel {
public:
  virtual ~WebsocketChannel() = default;

  // The next whole message; an error once the peer closed or the server is stopping.
  virtual util::Result<std::string> Read() = 0;
  virtual util::Status WriteText(std::string_view message) = 0;
  virtual util::Status WriteBinary(std::string_view message) = 0;
  // Sends a close frame with `code` and `reason`; the connection ends when the handler returns.
  virtual util::Status Close(std::uint16_t code, std::string_view reason) = 0;
  // Waits up to `duration` while answering the peer's pings. False once the peer has left (its close
  // frame, or the connection gone); a message that arrives meanwhile is kept for Read().
  virtual bool Wait(std::chrono::milliseconds duration) = 0;
  // True once the server is shutting down: long-running handlers should finish.
  virtual bool Stopping() const = 0;
};

} // namespace nubo::platform
