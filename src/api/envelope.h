#pragma once

#include <string>
#include <tuple>

#include "api/json_fields.h"

namespace nubo::api {

// The body of every platform response. "HttpStatus" repeats the HTTP status code.
template <typename T> struct ApiResponse {
  int HttpStatus = 0;
  T Data{};
  std::string Message;
  bool Success = false;
};

template <typename T> struct JsonFields<ApiResponse<T>> {
  static constexpr auto kList =
      std::tuple{JsonKey("HttpStatus", &ApiResponse<T>::HttpStatus), JsonKey("data", &ApiResponse<T>::Data),
                 JsonKey("message", &ApiResponse<T>::Message), JsonKey("success", &ApiResponse<T>::Success)};
};

// The data of a response read only for its message. Being a record without fields, it accepts an
// absent or null "data" and any object, but not a text, number, boolean or list.
struct EmptyData {};

template <> struct JsonFields<EmptyData> { static constexpr std::tuple<> kList{}; };

} // namespace nubo::api
