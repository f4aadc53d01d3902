#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/error.h"

namespace nubo::util {

// A value or an error. Accessing the wrong alternative is a programming error.
template <typename T> class [[nodiscard]] Result {
public:
  // Implicit, so that a function returns its value or its error alike.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  T& Value() & { return std::get<0>(state_); }
  const T& Value() const& { return std::get<0>(state_); }
  T&& Value() && { return std::get<0>(std::move(state_)); }
  const Error& Err() const { return std::get<1>(state_); }

  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }

private:
  std::variant<T, Error> state_;
};

// Success or an error.
template <> class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool Ok() const { return !error_.has_value(); }
  explicit operator bool() const { return Ok(); }
  const Error& Err() const { return *error_; }

private:
  std::optional<Error> error_;
};

using Status = Result<void>;

} // namespace nubo::util
