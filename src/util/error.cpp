/*
 * Builds immutable error values and searches their cause chains by comparing data pointers, so two
 * errors made separately from the same text do not match.
 */
#include "util/error.h"

namespace nubo::util {

Error::Error(std::string message) : data_(std::make_shared<const Data>(Data{std::move(message), nullptr})) {}

Error::Error(std::string message, Error cause)
    : data_(std::make_shared<const Data>(
          Data{std::move(message), std::make_shared<const Error>(std::move(cause))})) {}

bool Error::Is(const Error& other) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->data_ == other.data_) {
      return true;
    }
  }
  return false;
}

} // namespace nubo::util
