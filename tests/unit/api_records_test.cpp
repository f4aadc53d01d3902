/*
 * Pins the JSON form of the API records by comparing literal texts with what EncodeJson and
 * DecodeJson make of them. Requests are encoded and must match their text byte for byte, and
 * response records are decoded and written back. Later tests look at decoded fields one by one
 * where values are absent, null, oddly cased or of the wrong type. The last two tests turn a log
 * line's time text into a timestamp and hold DecodeServiceLog against the generic decoder. The
 * tests share no state, so their order does not matter.
 */
#include "api/records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/json_codec.h"

namespace nubo::api {
namespace {

// Holds finished strings instead of the record, so that requests of different types fit in one
// table and the checking loop needs no templates. The two pointers refer to string literals, which
// outlive the table.
struct PayloadCase {
  const char* name;
  std::string encoded;
  // A failed decode puts "error: " and the decoder's message here, which cannot equal `want`, so
  // the mismatch shows the reason.
  std::string reencoded; // `want` decoded and encoded again: the local platform reads these too
  const char* want;
};

// Does both conversions while the table is being built. T is deduced from `value`, and the same T
// is used to decode `want`, so a row cannot encode one type and decode another. The result is
// dereferenced only after Ok() has been checked.
template <typename T> PayloadCase payload(const char* name, const T& value, const char* want) {
  const util::Result<T> back = DecodeJson<T>(want);
  return {name, EncodeJson(value), back.Ok() ? EncodeJson(*back) : "error: " + back.Err().Message(), want};
}

// The texts are compared as strings, so key order and the presence of a key count as much as the
// values. A lifetime of std::nullopt leaves out "expires_in", while an empty string writes
// "expires_in":"". The config requests treat an empty account or project differently: {"", "shop"}
// writes the project key alone, and {"", ""} writes neither. In the volume and apply requests an
// empty project or account is still written as "".
TEST(ApiRecords, RequestPayloadsEncodeExactly) {
  // A list of names stays a list whatever its length: one name gives ["nginx.conf"], none gives
  // [], and {"b", "a"} keeps the given order instead of being sorted. Text that holds quotes or
  // line breaks, such as the YAML in "apply", must come out escaped inside one JSON string.
  const PayloadCase cases[] = {
      payload("login", LoginRequest{"ann@example.org", "pw", "7d"},
              R"({"email":"ann@example.org","password":"pw","expires_in":"7d"})"),
      payload("login without lifetime", LoginRequest{"ann@example.org", "pw", std::nullopt},
              R"({"email":"ann@example.org","password":"pw"})"),
      payload("login with empty lifetime", LoginRequest{"a", "", ""},
              R"({"email":"a","password":"","expires_in":""})"),
      payload("reset password", ResetPasswordRequest{"ann@example.org"}, R"({"email":"ann@example.org"})"),
      payload("update password", UpdatePasswordPayload{"old", "new"},
              R"({"current_password":"old","new_password":"new"})"),
      payload("onboarding", CompleteOnboardingPayload{"pw", "shop", ""},
              R"({"password":"pw","project_name":"shop","project_description":""})"),
      payload("create project",
              CreateProjectRequest{"shop", "0f8e7a52-6c1d-4d2e-9b8a-3c4d5e6f7a8b", "", false},
              R"({"name":"shop","account_id":"0f8e7a52-6c1d-4d2e-9b8a-3c4d5e6f7a8b","description":"",)"
              R"("is_default":false})"),
      payload(
          "apply", ApplyConfigurationRequest{"shop", "services:\n  web:\n    image: \"nginx\"\n", "acc"},
          R"({"project":"shop","configuration":"services:\n  web:\n    image: \"nginx\"\n","account":"acc"})"),
      payload("apply in CI/CD", ApplyConfigurationRequest{"shop", "", ""},
              R"({"project":"shop","configuration":"","account":""})"),
      payload("registry credentials",
              UpdateContainerImagesRepositoryCredentialsRequest{"shop", "{\"auths\":{}}", "acc"},
              R"({"project":"shop","configuration":"{\"auths\":{}}","account":"acc"})"),
      payload("create volume", CreateVolumePayload{"data", "shop", 10},
              R"({"name":"data","project":"shop","size":10})"),
      payload("create bucket", CreateVolumePayload{"media", "", 0},
              R"({"name":"media","project":"","size":0})"),
      payload("destroy volume", DestroyVolumePayload{"data", "shop"}, R"({"name":"data","project":"shop"})"),
      payload("resize volume", ResizeVolumePayload{"data", "shop", 100},
              R"({"name":"data","project":"shop","requested_size":100})"),
      payload("apply config without project",
              ApplyConfigRequest{"nginx.conf", "worker_processes 1;", {"", ""}},
              R"({"name":"nginx.conf","content":"worker_processes 1;"})"),
      payload("apply config with project", ApplyConfigRequest{"nginx.conf", "x", {"", "shop"}},
              R"({"name":"nginx.conf","content":"x","project":"shop"})"),
      payload("apply config with account", ApplyConfigRequest{"k", "x", {"acc", "shop"}},
              R"({"name":"k","content":"x","account":"acc","project":"shop"})"),
      payload("delete one config", DeleteConfigsRequest{{"nginx.conf"}, {"", ""}},
              R"({"name":["nginx.conf"]})"),
      payload("delete configs", DeleteConfigsRequest{{"b", "a"}, {"", "shop"}},
              R"({"name":["b","a"],"project":"shop"})"),
      payload("delete no configs", DeleteConfigsRequest{{}, {"", ""}}, R"({"name":[]})"),
      payload("feedback",
              CreateGeneralFeedbackPayload{"linux/amd64 Version:1.2.3 Build time:now Hash:abc", "nice"},
              R"({"client_version":"linux/amd64 Version:1.2.3 Build time:now Hash:abc","feedback":"nice"})"),
      payload("bug report", CreateBugReportPayload{"v", "it broke", "it works"},
              R"({"client_version":"v","actual_behavior":"it broke","expected_behavior":"it works"})"),
      payload("promo code", RedeemPromoCodePayload{"WELCOME10"}, R"({"code":"WELCOME10"})"),
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all differing payloads, each
  // labelled with its name.
  for (const PayloadCase& c : cases) {
    EXPECT_EQ(c.encoded, c.want) << c.name;
    // Checked apart from the first comparison because a key that is written but not read back
    // would pass there and fail here.
    EXPECT_EQ(c.reencoded, c.want) << c.name;
  }
}

// Each instantiation has the same signature whatever T is, which lets the table below store them
// side by side. A decoding failure is returned as text, so it appears as a mismatch with its
// message.
template <typename T> std::string roundTrip(std::string_view text) {
  const util::Result<T> decoded = DecodeJson<T>(text);
  return decoded.Ok() ? EncodeJson(*decoded) : "error: " + decoded.Err().Message();
}

// Each text holds every key the platform writes, in field order: reading it and writing it back
// must give the same text, which pins keys, order and value types.
TEST(ApiRecords, ResourceRecordsReadEveryKeyAndWriteItBack) {
  // The values are picked so that a loss in either direction shows. A null replica count and a
  // null DeletedAt come back as null, the fraction .123 and the offset +01:00 survive instead of
  // being turned into plain UTC seconds, and "usage_bytes" keeps its -1. In "footprint" the same
  // field holds 1 and 1234.5678, so a whole number must be written without ".0", and 1e-07 must
  // keep its two-digit exponent.
  const struct {
    const char* name;
    // One std::function type for all rows, although each row calls a different instantiation of
    // roundTrip.
    std::function<std::string(std::string_view)> round_trip;
    const char* text;
  } cases[] = {
      {"LoginData", roundTrip<LoginData>,
       R"({"account":"acc","token":"tok","organization":"org","user_name":"ann","role":"user",)"
       R"("must_complete_onboarding":true,"must_change_password_after_login":false,"has_payment_method":true,)"
       R"("billing_plan":"free"})"},
      {"Project", roundTrip<Project>,
       R"({"account":"acc","created_at":"2024-03-20T07:52:44.123Z","description":"d","id":"p1","name":"shop",)"
       R"("namespace":"ns","is_default":true})"},
      {"Service", roundTrip<Service>,
       R"({"account_id":"acc","completed_replicas":null,"created_at":"2024-03-20T07:52:44Z","expected_replicas":2,)"
       R"("is_public":true,"kind":"Deployment","name":"web","namespace":"ns",)"
       R"("ports":[{"name":"http","protocol":"TCP","appProtocol":"h2c","port":80,"targetPort":8080,"nodePort":30080}],)"
       R"("project_id":"p1","project_name":"shop","public_url":"web-shop.example","domain_name":"shop.example",)"
       R"("ready_replicas":1,"replicas":[{"id":"r1","name":"web-1"}],)"
       R"("schedule":{"start":"0 8 * * 1-5","end":"0 18 * * 1-5","timezone":"Europe/Paris","min_replicas":0},)"
       R"("size":"small","status":{"status":"deployed","comment":""},)"
       R"("status_http_route":{"status":"deployed","comment":"ok"},"status_schedule":{"status":"","comment":""},)"
       R"("uid":"u1"})"},
      {"ReplicaStatus", roundTrip<ReplicaStatus>,
       R"({"name":"web-1","image":"nginx:1","ports":[],"cpu_usage":"1m","created_at":"2024-03-20T08:52:44+01:00",)"
       R"("last_terminated_info":{"terminated_at":"2024-03-20T07:00:00Z","reason":"OOMKilled"},)"
       R"("memory_usage":"12Mi","project_name":"shop","restarts":"3","application":"web","status":"Running"})"},
      {"ServiceLog", roundTrip<ServiceLog>,
       R"({"pod":"web-1","timestamp":"1710921164000000001","message":"GET /"})"},
      {"ScopeToken", roundTrip<ScopeToken>,
       R"({"AccountId":"acc","CreatedAt":"2024-03-20T07:52:44Z","ExpiresAt":"2025-03-20T07:52:44Z","Hash":"h",)"
       R"("Id":"t1","Scope":"deploy","UserId":"u1"})"},
      {"CreateDeployTokenData", roundTrip<CreateDeployTokenData>, R"({"id":"t1","token":"secret"})"},
      {"VolumeInfo", roundTrip<VolumeInfo>,
       R"({"id":"v1","name":"data","created_at":"2024-03-20T07:52:44Z","project":"shop","size":"10G",)"
       R"("usage_bytes":-1,"usage_percentage":"","used_by":["web","worker"]})"},
      {"Bucket", roundTrip<Bucket>,
       R"({"AccountId":"acc","CreatedAt":"2024-03-20T07:52:44Z","Name":"media","Namespace":"ns",)"
       R"("Credentials":{"AccessKey":"AK","SecretKey":"SK"},"DeletedAt":null})"},
      {"ObjectBucket", roundTrip<ObjectBucket>,
       R"({"Name":"media","Namespace":"ns","CreatedAt":"2024-03-20T07:52:44Z","Labels":{"tier":"free"},)"
       R"("MaxSize":"5G","Usage":{"BytesLimit":5000000000,"bytes_used":12,"objects":1}})"},
      {"BalanceSummary", roundTrip<BalanceSummary>,
       R"({"next_due_date":"2024-04-01T00:00:00Z","total":12.5,"credit":0,)"
       R"("details":[{"product":"Volumes","name":"data","size":"10","usage":720,"unit":"GB-hour","total":0.72,)"
       R"("count":1}]})"},
      {"FootprintMetrics", roundTrip<FootprintMetrics>,
       R"({"metric_name":"energy","account_id":"acc","timestamp":1710921164,)"
       R"("period":{"start":1710917564,"end":1710921164},"carbon_intensity_unit":"gCO2eq","energy_unit":"Wh",)"
       R"("footprint":[{"service":"web","project_name":"shop","energy":1,"carbon_intensity":0.1,)"
       R"("is_erroneous":false,"timestamp":1710921164},{"service":"db","project_name":"shop","energy":1234.5678,)"
       R"("carbon_intensity":1e-07,"is_erroneous":true,"timestamp":1710917564}],)"
       R"("reference_url":"https://docs.example/footprint"})"},
      {"ConfigInfo", roundTrip<ConfigInfo>,
       R"({"name":"nginx.conf","project":"shop","created_at":"2024-03-20T07:52:44Z","used_by":["web"],)"
       R"("comment":"deleted"})"},
  };
  for (const auto& c : cases) {
    // The left side is a std::string, so this compares characters and not pointers.
    EXPECT_EQ(c.round_trip(c.text), c.text) << c.name;
  }
}

// An absent count and a null one both read as std::nullopt, while 0 stays a value of its own. In
// the third row "ready_replicas":0 gives 0 and "completed_replicas":null gives nothing, so code
// that uses these fields must test for presence before it compares numbers.
TEST(ApiRecords, ServiceReplicaCountsMayBeMissing) {
  const struct {
    const char* text;
    std::optional<std::int64_t> ready;
    std::optional<std::int64_t> completed;
  } cases[] = {
      {R"({"name":"job"})", std::nullopt, std::nullopt},
      {R"({"completed_replicas":1})", std::nullopt, 1},
      {R"({"ready_replicas":0,"completed_replicas":null})", 0, std::nullopt},
      {R"({"ready_replicas":3,"completed_replicas":2})", 3, 2},
  };
  for (const auto& c : cases) {
    const util::Result<Service> service = DecodeJson<Service>(c.text);
    // ASSERT, because the lines below dereference the result. The message after << is evaluated
    // only when the check fails, so Err() is not called on a good result.
    ASSERT_TRUE(service.Ok()) << c.text << ": " << service.Err().Message();
    EXPECT_EQ(service->ReadyReplicas, c.ready) << c.text;
    EXPECT_EQ(service->CompletedReplicas, c.completed) << c.text;
  }
  // Digits inside a string are not converted to a number. The error names the key, the expected
  // type and the type found.
  EXPECT_EQ(DecodeJson<Service>(R"({"ready_replicas":"2"})").Err().Message(),
            R"(cannot decode "ready_replicas": expected an integer, got string)");
}

// A target port may be given as a number or as a name, but the record has room for a number only.
// A name therefore reads as 0, the same as null or a missing key, and the three cannot be told
// apart afterwards. The row with "targetport" shows that the text form is also accepted when the
// key is matched without regard to case.
TEST(ApiRecords, NamedTargetPortReadsAsZero) {
  const struct {
    const char* text;
    std::int32_t target;
  } cases[] = {
      {R"({"port":80,"targetPort":8080})", 8080},
      {R"({"port":80,"targetPort":"http"})", 0},
      {R"({"port":80,"targetport":"http"})", 0},
      {R"({"port":80,"targetPort":null})", 0},
      {R"({"port":80})", 0},
  };
  for (const auto& c : cases) {
    const util::Result<PortMapping> port = DecodeJson<PortMapping>(c.text);
    ASSERT_TRUE(port.Ok()) << c.text << ": " << port.Err().Message();
    // The neighbouring field must come through untouched when the target port is given as a name.
    EXPECT_EQ(port->Port, 80) << c.text;
    EXPECT_EQ(port->TargetPort, c.target) << c.text;
  }
  // Only the target port has a text form.
  EXPECT_FALSE(DecodeJson<PortMapping>(R"({"targetPort":1.5})").Ok());
  // A boolean is an error and not 0 or 1, just as the fraction above is not rounded.
  EXPECT_FALSE(DecodeJson<PortMapping>(R"({"targetPort":true})").Ok());
  // The same text that reads as 0 for the target port is refused here and for the node port below.
  EXPECT_FALSE(DecodeJson<PortMapping>(R"({"port":"http"})").Ok());
  EXPECT_FALSE(DecodeJson<PortMapping>(R"({"nodePort":"x"})").Ok());
}

// Case is ignored when keys are matched, but spelling is not: "byteslimit" finds BytesLimit, while
// "bytes_limit" has an extra underscore, counts as an unknown key and leaves the limit at 0
// without an error.
TEST(ApiRecords, KeysThatAreFieldNamesMatchInAnyCase) {
  const struct {
    const char* text;
    std::int64_t limit;
  } cases[] = {
      {R"({"BytesLimit":-1})", -1},
      {R"({"byteslimit":5})", 5},
      {R"({"BYTESLIMIT":5})", 5},
      {R"({"bytes_limit":5})", 0},
  };
  for (const auto& c : cases) {
    const util::Result<BucketUsageInfo> usage = DecodeJson<BucketUsageInfo>(c.text);
    ASSERT_TRUE(usage.Ok()) << c.text;
    EXPECT_EQ(usage->BytesLimit, c.limit) << c.text;
  }

  // The same rule inside a list, with lower-case keys in the first element and mixed ones in the
  // second. Keys missing from an element do not make the decoding fail.
  const auto tokens = DecodeJson<std::vector<ScopeToken>>(
      R"([{"accountid":"acc","createdat":"2024-03-20T07:52:44Z","id":"t1"},{"ID":"t2","createdAt":null}])");
  ASSERT_TRUE(tokens.Ok()) << tokens.Err().Message();
  // Must hold before the elements are indexed, since operator[] does not check its range.
  ASSERT_EQ(tokens->size(), 2u);
  EXPECT_EQ((*tokens)[0].Id, "t1");
  EXPECT_EQ((*tokens)[0].AccountId, "acc");
  // 1710921164 seconds after the Unix epoch is 2024-03-20T07:52:44Z.
  EXPECT_EQ((*tokens)[0].CreatedAt.UnixSeconds(), 1710921164);
  EXPECT_EQ((*tokens)[1].Id, "t2");
  // Null leaves the time unset, which IsSet() tells apart from a real moment.
  EXPECT_FALSE((*tokens)[1].CreatedAt.IsSet());
}

// The first bucket has null for everything but its name, and the second has an empty size and a
// partly filled usage. Null must give an empty map, an unset time or an empty optional, depending
// on the field, and must not fail the whole list.
TEST(ApiRecords, AbsentOrNullValuesOfBuckets) {
  const auto listed = DecodeJson<std::vector<ObjectBucket>>(
      R"([{"Name":"a","CreatedAt":null,"Labels":null,"MaxSize":null,"Usage":null},)"
      R"({"Name":"b","CreatedAt":"2024-03-20T07:52:44Z","MaxSize":"","Usage":{"bytes_used":7}}])");
  ASSERT_TRUE(listed.Ok()) << listed.Err().Message();
  ASSERT_EQ(listed->size(), 2u);
  const ObjectBucket& a = (*listed)[0];
  EXPECT_FALSE(a.CreatedAt.IsSet());
  EXPECT_TRUE(a.Labels.empty());
  EXPECT_FALSE(a.MaxSize.has_value());
  EXPECT_FALSE(a.Usage.has_value());
  const ObjectBucket& b = (*listed)[1];
  EXPECT_TRUE(b.CreatedAt.IsSet());
  // An empty optional does not equal "", so this one comparison proves that the size is present
  // and that it is empty.
  EXPECT_EQ(b.MaxSize, "");
  ASSERT_TRUE(b.Usage.has_value());
  EXPECT_EQ(b.Usage->BytesUsed, 7);
  // The limit is missing from the text, so it reads as 0 even though the usage object itself is
  // present.
  EXPECT_EQ(b.Usage->BytesLimit, 0);

  // Credentials is a nested record, and its keys are matched without regard to case as well. The
  // missing secret key is no error.
  const auto created =
      DecodeJson<Bucket>(R"({"Name":"a","DeletedAt":null,"Credentials":{"accesskey":"AK"}})");
  ASSERT_TRUE(created.Ok());
  EXPECT_FALSE(created->DeletedAt.IsSet());
  EXPECT_EQ(created->Credentials.AccessKey, "AK");
}

// Each text is decoded as two unrelated records, and each of them ignores the key that belongs to
// the other. Presence depends on the key having a value other than null: "" and {} both count as
// present, although they hold nothing.
TEST(ApiRecords, OptionalParts) {
  const struct {
    const char* text;
    bool has_account;
    bool has_termination;
  } cases[] = {
      {"{}", false, false},
      {R"({"account":null,"last_terminated_info":null})", false, false},
      {R"({"account":"","last_terminated_info":{}})", true, true},
  };
  for (const auto& c : cases) {
    const util::Result<LoginData> login = DecodeJson<LoginData>(c.text);
    const util::Result<ReplicaStatus> replica = DecodeJson<ReplicaStatus>(c.text);
    ASSERT_TRUE(login.Ok() && replica.Ok()) << c.text;
    EXPECT_EQ(login->Account.has_value(), c.has_account) << c.text;
    EXPECT_EQ(replica->LastTerminatedInfo.has_value(), c.has_termination) << c.text;
  }
}

// The time is a decimal count of nanoseconds sent as text. 1710921165000000001 splits into
// 1710921165 seconds and 1 nanosecond, so the whole number has to be read as an integer: a double
// cannot hold nineteen digits exactly and would lose the final 1.
TEST(ApiRecords, LogLineTimeCountsNanoseconds) {
  const util::Result<util::Timestamp> first = ServiceLogTime(ServiceLog{"p", "1710921164000000000", "m"});
  const util::Result<util::Timestamp> later = ServiceLogTime(ServiceLog{"p", "1710921165000000001", "m"});
  ASSERT_TRUE(first.Ok() && later.Ok());
  EXPECT_EQ(util::FormatRFC3339(*first), "2024-03-20T07:52:44Z");
  EXPECT_EQ(later->UnixSeconds() - first->UnixSeconds(), 1);
  EXPECT_EQ(later->Nanos(), 1);

  // The entire text must be a number. Leading spaces and trailing letters are refused, as is a
  // value of twenty nines, which is larger than any 64-bit integer.
  for (const char* bad : {"", "abc", "12x", " 12", "99999999999999999999"}) {
    EXPECT_FALSE(ServiceLogTime(ServiceLog{"p", bad, "m"}).Ok()) << bad;
  }
}

// The log stream's own reader against the generic decoder: the same record or the same error for
// the usual shape and for every way of leaving it.
TEST(ApiRecords, LogRecordsReadAsTheGenericDecoderReadsThem) {
  struct Case {
    std::string text;
    // A std::string and not a pointer, because one expected message contains a zero byte. That row
    // uses the s suffix, which keeps the characters after the zero.
    std::optional<std::string> wantMessage; // none: an error
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {R"({"pod":"api-1","timestamp":"1710921164000000000","message":"GET / 200"})", "GET / 200"},
      {" \t\r\n{ \"message\" : \"spaced\" , \"pod\" : null }\n", "spaced"},
      {R"({"message":"esc \" \\ \/ \b\f\n\r\t end"})", "esc \" \\ / \b\f\n\r\t end"},
      {R"({"message":"\u00e9\u001b[2J\u0000\ud83d\ude00\u20AC"})",
       "\xC3\xA9\x1B[2J\0\xF0\x9F\x98\x80\xE2\x82\xAC"s},
      {"{\"message\":\"caf\\u00e9 \xC3\xA9 \xF0\x9F\x98\x80\"}", "caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80"},
      {"{\"message\":\"bad \xFF\xC3 bytes\"}", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      {"{\"message\":\"surrogate \xED\xA0\x80\"}", "surrogate \xEF\xBF\xBD"},
      {R"({"message":"lone \udc00"})", std::nullopt},
      {R"({"message":"high \ud83d alone"})", std::nullopt},
      {R"({"message":"high \ud83d\u0041"})", std::nullopt},
      {R"({"message":"bad \x escape"})", std::nullopt},
      {R"({"message":"short \u12"})", std::nullopt},
      {"{\"message\":\"raw\ttab\"}", std::nullopt},
      {R"({"message":"unterminated)", std::nullopt},
      {R"({"message":"first"} trailing {"message":"second"})", "first"},
      {R"({"message":"a","message":"b"})", "b"},
      {R"({"Message":"any case"})", "any case"},
      {R"({"MESSAGE":"upper","message":"exact"})", "exact"},
      {R"({"extra":"x","n":-1.5e+3,"z":0,"t":true,"f":false,"u":null,"message":"kept"})", "kept"},
      {R"({"nested":{"message":"inner"},"list":[1,{"a":[]}],"message":"outer"})", "outer"},
      {R"({"n":01,"message":"m"})", std::nullopt},
      {R"({"n":1.,"message":"m"})", std::nullopt},
      {R"({"n":-,"message":"m"})", std::nullopt},
      {R"({"n":1e316,"message":"m"})", std::nullopt},
      {R"({"message":5})", std::nullopt},
      {R"({"message":["a"]})", std::nullopt},
      {R"({"message":"m",})", std::nullopt},
      {R"({"message" "m"})", std::nullopt},
      {R"({"k\u0065y":"v","message":"escaped key"})", "escaped key"},
      {R"({"mess\u0061ge":"escaped known key"})", "escaped known key"},
      {"\xEF\xBB\xBF{\"message\":\"after a byte order mark\"}", "after a byte order mark"},
      {"{}", ""},
      {"null", ""},
      {"[]", std::nullopt},
      {"\"text\"", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{", std::nullopt},
  };
  // One record object for all cases, as the stream reuses it: nothing of one case stays in the next.
  ServiceLog reused{"left", "over", "from before"};
  for (const Case& c : cases) {
    // The generic decoder builds a new record for each text, so it serves as the reference for
    // what the reused one must contain.
    const util::Result<ServiceLog> generic = DecodeJson<ServiceLog>(c.text);
    const util::Status read = DecodeServiceLog(c.text, reused);
    ASSERT_EQ(read.Ok(), generic.Ok()) << c.text;
    // Comparing the two readers is not enough, as they could agree on a wrong result. This ties
    // both to the table.
    ASSERT_EQ(read.Ok(), c.wantMessage.has_value()) << c.text;
    if (!read) {
      EXPECT_EQ(read.Err().Message(), generic.Err().Message()) << c.text;
      // Puts stale values back after an error, so the next good case again has to clear all three
      // fields. What the record holds after a failed read is not checked.
      reused = ServiceLog{"left", "over", "from before"};
      continue;
    }
    EXPECT_EQ(reused.Pod, generic->Pod) << c.text;
    EXPECT_EQ(reused.Timestamp, generic->Timestamp) << c.text;
    EXPECT_EQ(reused.Message, generic->Message) << c.text;
    EXPECT_EQ(reused.Message, *c.wantMessage) << c.text;
  }
  // The reuse rule in its smallest form: the second text has no pod or timestamp, so "api-1" and
  // "1" from the first must give way to empty strings. Otherwise a log line would be shown under
  // the pod of an earlier one.
  ServiceLog first;
  ASSERT_TRUE(DecodeServiceLog(R"({"pod":"api-1","timestamp":"1","message":"m"})", first).Ok());
  EXPECT_EQ(first.Pod, "api-1");
  EXPECT_EQ(first.Timestamp, "1");
  ASSERT_TRUE(DecodeServiceLog(R"({"message":"only"})", first).Ok());
  EXPECT_EQ(first.Pod, "");
  EXPECT_EQ(first.Timestamp, "");
}

} // namespace
} // namespace nubo::api
