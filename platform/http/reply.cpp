/*
 * Closes a FileSpan's descriptor when the object dies, and answers internal errors with a fixed
 * 500.
 */
#include "http/reply.h"

#include <unistd.h>

#include <iostream>

#include "util/log.h"

namespace nubo::platform {

FileSpan::~FileSpan() { ::close(fd_); }

Reply InternalError(const util::Error& error) {
  util::LogRecord(std::cerr, "error", error.Message());
  return MessageReply(500, "internal error");
}

} // namespace nubo::platform
