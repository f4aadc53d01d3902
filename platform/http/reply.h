#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/envelope.h"
#include "api/json_codec.h"

namespace nubo::platform {

// Bytes of an open file that a reply sends; the descriptor is closed with the last reference.
class FileSpan {
public:
  FileSpan(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  ~FileSpan();
  FileSpan(const FileSpan&) = delete;
  FileSpan& operator=(const FileSpan&) = delete;

  int Fd() const { return fd_; }
  std::uint64_t Offset() const { return offset_; }
  std::uint64_t Length() const { return length_; }

private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

// What a handler answers: a status and a JSON body, always an envelope for the API routes.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // Further header fields (ETag, Content-Range, Retry-After...), name and value.
  std::vector<std::pair<std::string, std::string>> headers{};
  // When set, the body instead of `body`: the server sends it in pieces, so its size costs no memory.
  std::shared_ptr<const FileSpan> file{};
};

// The envelope of `data`; "success" is true for the 2xx statuses (and for 207, where part succeeded).
template <typename T> Reply DataReply(int status, const T& data, std::string message = {}) {
  api::ApiResponse<T> envelope;
  envelope.HttpStatus = status;
  envelope.Data = data;
  envelope.Message = std::move(message);
  envelope.Success = status >= 200 && status < 300;
  return Reply{status, api::EncodeJson(envelope)};
}

// An envelope carrying only a message: every failure, and the successes whose data nobody reads.
inline Reply MessageReply(int status, std::string message) {
  return DataReply(status, api::EmptyData{}, std::move(message));
}

// A failure that is ours, not the caller's; the detail goes to the server's log, not to the client.
Reply InternalError(const util::Error& error);

// Reads a request body as the record T; a body that is not one is answered 400 with the reason.
template <typename T> util::Result<T> DecodeBody(const std::string& body) { return api::DecodeJson<T>(body); }

inline Reply BadBody(const util::Error& error) {
  return MessageReply(400, "invalid request body: " + error.Message());
}

} // namespace nubo::platform
