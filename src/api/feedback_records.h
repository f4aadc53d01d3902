/*
 * Defines two request bodies for sending feedback, each paired with the list that maps its texts
 * to JSON keys. The codec writes the keys in list order and, as no entry sets another rule, writes
 * empty texts too.
 */
#pragma once

#include <string>
#include <tuple>

#include "api/json_fields.h"

namespace nubo::api {

// ClientVersion reads "OS/ARCH Version:V Build time:T Hash:H".
struct CreateGeneralFeedbackPayload {
  std::string ClientVersion;
  std::string Feedback;
};

template <> struct JsonFields<CreateGeneralFeedbackPayload> {
  static constexpr auto kList =
      std::tuple{JsonKey("client_version", &CreateGeneralFeedbackPayload::ClientVersion),
                 JsonKey("feedback", &CreateGeneralFeedbackPayload::Feedback)};
};

struct CreateBugReportPayload {
  std::string ClientVersion;
  std::string ActualBehavior;
  std::string ExpectedBehavior;
};

// With just ActualBehavior set to "x", the body is
// {"client_version":"","actual_behavior":"x","expected_behavior":""}.
template <> struct JsonFields<CreateBugReportPayload> {
  static constexpr auto kList =
      std::tuple{JsonKey("client_version", &CreateBugReportPayload::ClientVersion),
                 JsonKey("actual_behavior", &CreateBugReportPayload::ActualBehavior),
                 JsonKey("expected_behavior", &CreateBugReportPayload::ExpectedBehavior)};
};

} // namespace nubo::api
