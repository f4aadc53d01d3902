#pragma once

#include <memory>
#include <string>
#include <utility>

namespace nubo::util {

// An error value carrying one message and, optionally, the error it was made from.
// Copies share their identity, so a fixed error defined once can be recognised with `Is`
// wherever it travels.
class Error {
public:
  explicit Error(std::string message);
  Error(std::string message, Error cause);

  const std::string& Message() const { return data_->message; }
  // The wrapped error, or nullptr when there is none.
  const Error* Cause() const { return data_->cause.get(); }
  // True when `other` is this very error or a copy of it, or when it is somewhere in the cause chain.
  bool Is(const Error& other) const;

private:
  struct Data {
    std::string message;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Data> data_;
};

} // namespace nubo::util
