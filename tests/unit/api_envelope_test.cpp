/*
 * Checks the envelope that wraps API replies: a status, a payload, a message and a success flag.
 * JSON literals go through DecodeJson into ApiResponse with different payload types, and
 * hand-built envelopes go through EncodeJson to exact text. The payload type decides which JSON is
 * acceptable under "data", while the other three fields behave alike for all of them. Each test
 * stands alone and shares no state.
 */
#include "api/envelope.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/json_codec.h"
#include "api/records.h"

namespace nubo::api {
namespace {

// A payload of EmptyData discards whatever an object holds, so the inner "HttpStatus":"z" neither
// fails nor overrides the outer 400. Scalars and arrays are refused. The last case has no data at
// all and fails on the status, which is a string there.
TEST(ApiEnvelope, EmptyDataAcceptsOnlyAbsentNullOrAnyObject) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"HttpStatus":400,"message":"bad name","success":false})", true},
      {R"({"HttpStatus":400,"data":null,"message":"bad name","success":false})", true},
      {R"({"HttpStatus":400,"data":{},"message":"bad name","success":false})", true},
      {R"({"HttpStatus":400,"data":{"x":[1,{"y":null}],"HttpStatus":"z"},"message":"bad name","success":false})",
       true},
      {R"({"HttpStatus":400,"data":"text","message":"bad name","success":false})", false},
      {R"({"HttpStatus":400,"data":5,"message":"bad name","success":false})", false},
      {R"({"HttpStatus":400,"data":true,"message":"bad name","success":false})", false},
      {R"({"HttpStatus":400,"data":[],"message":"bad name","success":false})", false},
      {R"({"HttpStatus":"400","message":"bad name"})", false},
  };
  for (const auto& c : cases) {
    const util::Result<ApiResponse<EmptyData>> envelope = DecodeJson<ApiResponse<EmptyData>>(c.text);
    // Must be an assertion that stops the test: the lines below dereference the result, which
    // holds an envelope only on success.
    ASSERT_EQ(envelope.Ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(envelope->HttpStatus, 400) << c.text;
      EXPECT_EQ(envelope->Message, "bad name") << c.text;
      EXPECT_FALSE(envelope->Success) << c.text;
    }
  }
  // The error names the offending key and both the expected and the found kind.
  EXPECT_EQ(DecodeJson<ApiResponse<EmptyData>>(R"({"data":"text"})").Err().Message(),
            R"(cannot decode "data": expected an object, got string)");
}

// Decoding stops after the first complete value, so the " x" behind the closing brace does no
// harm.
TEST(ApiEnvelope, ReadsFieldsWhateverTheirCaseAndIgnoresTrailingText) {
  const auto envelope =
      DecodeJson<ApiResponse<EmptyData>>(R"({"httpstatus":200,"Message":"","SUCCESS":true} x)");
  ASSERT_TRUE(envelope.Ok()) << envelope.Err().Message();
  EXPECT_EQ(envelope->HttpStatus, 200);
  EXPECT_TRUE(envelope->Success);

  // An empty object decodes without error, yet its flag stays false, so a reply lacking every
  // field does not pass for a success.
  const auto empty = DecodeJson<ApiResponse<EmptyData>>("{}");
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(empty->HttpStatus, 0);
  EXPECT_EQ(empty->Message, "");
  EXPECT_FALSE(empty->Success);
}

// Exact text is compared, so both key order and the absence of spaces count. An EmptyData payload
// is written as {} and not left out or written as null.
TEST(ApiEnvelope, WritesTheFourKeysInOrder) {
  EXPECT_EQ(EncodeJson(ApiResponse<EmptyData>{404, {}, "not found", false}),
            R"({"HttpStatus":404,"data":{},"message":"not found","success":false})");
  EXPECT_EQ(
      EncodeJson(ApiResponse<std::vector<ServiceLog>>{200, {{"web-1", "1", "up"}}, "", true}),
      R"({"HttpStatus":200,"data":[{"pod":"web-1","timestamp":"1","message":"up"}],"message":"","success":true})");
}

// The payload may be any type the codec can decode. Elements can omit fields: the second volume
// has no size, and its null "used_by" becomes an empty list.
TEST(ApiEnvelope, CarriesListsAndMaps) {
  const auto volumes = DecodeJson<ApiResponse<std::vector<VolumeInfo>>>(
      R"({"HttpStatus":200,"data":[{"name":"a","size":"1G"},{"name":"b","used_by":null}],"success":true})");
  ASSERT_TRUE(volumes.Ok()) << volumes.Err().Message();
  ASSERT_EQ(volumes->Data.size(), 2u);
  EXPECT_EQ(volumes->Data[0].Name, "a");
  EXPECT_EQ(volumes->Data[0].Size, "1G");
  EXPECT_TRUE(volumes->Data[1].UsedBy.empty());

  // A null payload gives an empty list, so callers can loop over it without a separate check.
  const auto none = DecodeJson<ApiResponse<std::vector<VolumeInfo>>>(R"({"data":null})");
  ASSERT_TRUE(none.Ok());
  EXPECT_TRUE(none->Data.empty());

  // Map keys come from the JSON object's own keys, and each value is decoded as a full record with
  // its nested status.
  const auto applied = DecodeJson<ApiResponse<std::map<std::string, Service>>>(
      R"({"HttpStatus":200,"data":{"web":{"name":"web","status":{"status":"deployed"}},)"
      R"("db":{"name":"db","status":{"status":"failed","comment":"no image"}}},"message":"","success":true})");
  ASSERT_TRUE(applied.Ok()) << applied.Err().Message();
  ASSERT_EQ(applied->Data.size(), 2u);
  EXPECT_EQ(applied->Data.at("web").Status.Status, "deployed");
  EXPECT_EQ(applied->Data.at("db").Status.Comment, "no image");

  // A single object is not wrapped into a list of one; the kinds must match.
  const auto wrong = DecodeJson<ApiResponse<std::vector<VolumeInfo>>>(R"({"data":{"name":"a"}})");
  ASSERT_FALSE(wrong.Ok());
  EXPECT_EQ(wrong.Err().Message(), R"(cannot decode "data": expected an array, got object)");
}

} // namespace
} // namespace nubo::api
