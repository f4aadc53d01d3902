/*
 * Pins down how records turn into JSON and back. Two local records list their keys in JsonFields
 * specializations, which drive both directions: DecodeJson matches keys against the list and
 * EncodeJson writes them in its order. Most tests feed text through the decode helper and look at
 * fields, or encode again and compare with exact text; error tests call DecodeJson directly to
 * read the message. The last test covers number formatting, including a trip back through the
 * codec.
 */
#include "api/json_codec.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/quote.h"
#include "util/rfc3339.h"
#include "util/utf8.h"

namespace nubo::api {
namespace {

// One field of every kind the codec supports.
struct Inner {
  std::string Label;
  std::int32_t Count = 0;
};

// The initializers matter: a key that is missing or null leaves its field as set here. A new field
// also needs an entry in the key list, and kDefaultSample has to change with it unless the field
// is omitted when empty.
struct Sample {
  std::string Name;
  std::int32_t Small = 0;
  std::int64_t Big = 0;
  std::uint64_t Size = 0;
  std::uint16_t Port = 0;
  double Ratio = 0;
  bool Flag = false;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  // Carries no omit rule, so an unset value is written as null and the key always appears.
  std::optional<std::int64_t> Maybe;
  std::optional<Inner> MaybeInner;
  // A default timestamp is written as null, not as a time in 1970.
  util::Timestamp When;
  Inner Nested;
  std::vector<Inner> Items;
  // Omitted only when unset. Set to an empty string it is still written, unlike the plain string
  // below, for which empty text means omitted.
  std::optional<std::string> Note;
  std::string Hint;
};

} // namespace

// Specializations must stand in a namespace that encloses the primary template, which an unnamed
// one does not; this is why the unnamed namespace closes above and opens again below. They must
// also come before the first use of the codec with these types.
template <> struct JsonFields<Inner> {
  static constexpr auto kList = std::tuple{JsonKey("label", &Inner::Label), JsonKey("count", &Inner::Count)};
};

// The order here is the order of the written keys, and the spelling here is the one that error
// messages use, whatever the input had.
template <> struct JsonFields<Sample> {
  static constexpr auto kList = std::tuple{JsonKey("name", &Sample::Name),
                                           JsonKey("small", &Sample::Small),
                                           JsonKey("big", &Sample::Big),
                                           JsonKey("size", &Sample::Size),
                                           JsonKey("port", &Sample::Port),
                                           JsonKey("ratio", &Sample::Ratio),
                                           JsonKey("flag", &Sample::Flag),
                                           JsonKey("tags", &Sample::Tags),
                                           JsonKey("labels", &Sample::Labels),
                                           JsonKey("maybe", &Sample::Maybe),
                                           JsonKey("maybe_inner", &Sample::MaybeInner),
                                           JsonKey("when", &Sample::When),
                                           JsonKey("nested", &Sample::Nested),
                                           JsonKey("items", &Sample::Items),
                                           JsonKey("note", &Sample::Note, JsonRule::kOmitEmpty),
                                           JsonKey("hint", &Sample::Hint, JsonRule::kOmitEmpty)};
};

namespace {

// What a default record encodes to. "note" and "hint" are absent because of their omit rule; unset
// optionals and the unset time show as null, and empty containers as [] and {}.
constexpr const char* kDefaultSample =
    R"({"name":"","small":0,"big":0,"size":0,"port":0,"ratio":0,"flag":false,"tags":[],"labels":{},)"
    R"("maybe":null,"maybe_inner":null,"when":null,"nested":{"label":"","count":0},"items":[]})";

// Uses EXPECT because the fatal ASSERT macros only work in functions returning void. On failure
// the test is marked failed and goes on with a default record, so the result can always be read.
Sample decode(std::string_view text) {
  util::Result<Sample> decoded = DecodeJson<Sample>(text);
  EXPECT_TRUE(decoded.Ok()) << text << ": " << decoded.Err().Message();
  return decoded.Ok() ? *decoded : Sample{};
}

// Anything after the first value is ignored, even a second object or a stray bracket, and
// whitespace before it is skipped.
TEST(JsonCodec, ReadsOnlyTheFirstValue) {
  const char* const cases[] = {
      R"({"name":"a"} trailing text)",
      R"({"name":"a"}{"name":"b"})",
      R"({"name":"a"}])",
      "\n {\"name\":\"a\"}\n",
  };
  for (const char* text : cases) {
    EXPECT_EQ(decode(text).Name, "a") << text;
  }
}

// Tolerance for trailing text does not extend to the value itself: a cut-off object, a trailing
// comma and single quotes all fail, and so does blank input.
TEST(JsonCodec, UnreadableTextIsAnError) {
  const char* const cases[] = {
      "", "   ", "{", "nonsense", R"({"name":})", R"({"name":"a",})", R"({'name':'a'})"};
  for (const char* text : cases) {
    const util::Result<Sample> decoded = DecodeJson<Sample>(text);
    ASSERT_FALSE(decoded.Ok()) << text;
    EXPECT_NE(decoded.Err().Message(), "") << text;
    // The JSON library starts its exception texts with a bracketed identifier; it must be removed
    // before the message reaches a user.
    EXPECT_EQ(decoded.Err().Message().find("[json.exception"), std::string::npos) << decoded.Err().Message();
  }
  EXPECT_EQ(DecodeJson<Sample>("").Err().Message(),
            "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal");
}

// A peer's broken UTF-8 must not make the whole body unreadable.
TEST(JsonCodec, InvalidUtf8BecomesReplacementCharacters) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // One bad run becomes one replacement, not one for each byte: the two stray bytes before "ok"
  // and the three bytes of the surrogate each give a single character. Valid sequences of two,
  // three and four bytes pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},                // cut short at the end
      {"\xC0\xAF", r},            // overlong
      {"\xED\xA0\x80x", r + "x"}, // surrogate
      {"\xF4\x90\x80\x80", r},    // above U+10FFFF
      {"\x80\x80ok", r + "ok"},   // stray continuation bytes
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(util::ReplaceInvalidUtf8(input), want) << util::Quote(input);
  }
  // The bad byte must be replaced on the way into the parser's result, so the body stays readable
  // and the string holds the replacement.
  auto decoded = json_detail::ParseFirstValue("{\"name\":\"w\xFF\"}");
  ASSERT_TRUE(decoded) << decoded.Err().Message();
  EXPECT_EQ((*decoded)["name"], "w" + r);
}

// Case-insensitive matching can find several candidates, so the choice has to be settled. Without
// an exact key the lowest spelling in byte order wins: "NAME" comes before "Name" since 'A' is
// 0x41 and 'a' is 0x61, which yields "c" although "Name" was written first.
TEST(JsonCodec, MatchesKeysIgnoringCaseButPrefersTheExactKey) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {R"({"name":"a","Name":"b"})", "a"}, // the exact key wins...
      {R"({"Name":"b","name":"a"})", "a"}, // ...whatever the order
      {R"({"NAME":"c"})", "c"},            // any other spelling matches
      {R"({"nAmE":"c","other":1})", "c"},
      {R"({"Name":"d","NAME":"c"})", "c"}, // no exact key: the first spelling in byte order
      {R"({"name":"a","name":"e"})", "e"}, // a repeated key: the last one wins
      {R"({"nom":"x","name ":"y"})", ""},  // near misses are unknown keys
      {R"({"name":null,"Name":"b"})", ""}, // the exact key wins even when null
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.text).Name, c.name) << c.text;
  }
  // The same matching applies inside nested records.
  EXPECT_EQ(decode(R"({"NESTED":{"LABEL":"x","Count":2}})").Nested.Count, 2);
}

// The depth is there to expose recursion: one stack frame for each of 100'000 levels could
// overflow the stack. "name" sits between a deep array and a deep object, so it must be found with
// unknown values on either side.
TEST(JsonCodec, SkipsDeeplyNestedUnknownValues) {
  constexpr std::size_t kDepth = 100'000;
  std::string text =
      R"({"unknown":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + R"(,"name":"a","zzz":)";
  for (std::size_t i = 0; i < kDepth; ++i) {
    text += R"({"a":)";
  }
  // The innermost value is 1; the repeated braces close the nested objects and the last one closes
  // the record.
  text += "1" + std::string(kDepth, '}') + "}";
  EXPECT_EQ(decode(text).Name, "a");
}

// A document that is just null counts like an empty object.
TEST(JsonCodec, MissingAndNullLeaveDefaults) {
  const char* const cases[] = {
      "{}",
      "null",
      R"({"unknown":[1,{"a":2}],"another":"x"})",
      R"({"name":null,"small":null,"big":null,"size":null,"port":null,"ratio":null,"flag":null,"tags":null,)"
      R"("labels":null,"maybe":null,"maybe_inner":null,"when":null,"nested":null,"items":null,"note":null,"hint":null})",
  };
  for (const char* text : cases) {
    // Encoding the result compares all fields in one step, save the two that are omitted when
    // empty.
    EXPECT_EQ(EncodeJson(decode(text)), kDefaultSample) << text;
  }
  // A null inside a container is kept as a default element and not dropped, so positions and sizes
  // hold: ["a",null] becomes "a" and "".
  const Sample nullsInside = decode(R"({"tags":["a",null],"labels":{"k":null},"items":[null]})");
  EXPECT_EQ(nullsInside.Tags, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(nullsInside.Labels, (std::map<std::string, std::string>{{"k", ""}}));
  EXPECT_EQ(nullsInside.Items.size(), 1u);
}

// Absent and null both leave an optional unset, while 0 and {} set it. The empty object gives an
// inner record made of its defaults.
TEST(JsonCodec, OptionalsTellAbsentFromPresent) {
  const struct {
    const char* text;
    std::optional<std::int64_t> maybe;
    bool has_inner;
  } cases[] = {
      {"{}", std::nullopt, false},
      {R"({"maybe":null,"maybe_inner":null})", std::nullopt, false},
      {R"({"maybe":0,"maybe_inner":{}})", 0, true},
      {R"({"MAYBE":-3,"maybe_inner":{"label":"x"}})", -3, true},
  };
  for (const auto& c : cases) {
    const Sample sample = decode(c.text);
    EXPECT_EQ(sample.Maybe, c.maybe) << c.text;
    EXPECT_EQ(sample.MaybeInner.has_value(), c.has_inner) << c.text;
  }
}

// The key named is the innermost one: a bad count inside "items" reports "count", while a bad
// element of "tags" has no key of its own and reports "tags". At the top level no key is named.
// Integer fields refuse any number written with a fraction or exponent, so 1.0 and 1e3 fail
// although their values are whole. 9223372036854775808 still fits an unsigned 64-bit integer and
// is reported as out of range, but 18446744073709551616 fits none, is read as a floating-point
// number and gets the other message.
TEST(JsonCodec, WrongTypesAreErrorsNamingTheKey) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"small":"7"})", R"(cannot decode "small": expected an integer, got string)"},
      {R"({"small":1.5})", R"(cannot decode "small": expected an integer, got 1.5)"},
      {R"({"small":1.0})", R"(cannot decode "small": expected an integer, got 1.0)"},
      {R"({"big":1e3})", R"(cannot decode "big": expected an integer, got 1000.0)"},
      {R"({"small":2147483648})", R"(cannot decode "small": 2147483648 is out of range)"},
      {R"({"small":-2147483649})", R"(cannot decode "small": -2147483649 is out of range)"},
      {R"({"port":65536})", R"(cannot decode "port": 65536 is out of range)"},
      {R"({"port":-1})", R"(cannot decode "port": -1 is out of range)"},
      {R"({"size":-1})", R"(cannot decode "size": -1 is out of range)"},
      {R"({"big":9223372036854775808})", R"(cannot decode "big": 9223372036854775808 is out of range)"},
      {R"({"size":18446744073709551616})",
       R"(cannot decode "size": expected an integer, got 1.8446744073709552e+19)"},
      {R"({"small":true})", R"(cannot decode "small": expected an integer, got boolean)"},
      {R"({"ratio":"1"})", R"(cannot decode "ratio": expected a number, got string)"},
      {R"({"flag":1})", R"(cannot decode "flag": expected a boolean, got number)"},
      {R"({"flag":"true"})", R"(cannot decode "flag": expected a boolean, got string)"},
      {R"({"name":5})", R"(cannot decode "name": expected a string, got number)"},
      {R"({"name":["a"]})", R"(cannot decode "name": expected a string, got array)"},
      {R"({"tags":{}})", R"(cannot decode "tags": expected an array, got object)"},
      {R"({"tags":"a"})", R"(cannot decode "tags": expected an array, got string)"},
      {R"({"tags":["a",1]})", R"(cannot decode "tags": expected a string, got number)"},
      {R"({"labels":[]})", R"(cannot decode "labels": expected an object, got array)"},
      {R"({"labels":{"a":1}})", R"(cannot decode "labels": expected a string, got number)"},
      {R"({"maybe":"x"})", R"(cannot decode "maybe": expected an integer, got string)"},
      {R"({"nested":[]})", R"(cannot decode "nested": expected an object, got array)"},
      {R"({"items":[{"count":"x"}]})", R"(cannot decode "count": expected an integer, got string)"},
      {R"({"when":5})", R"(cannot decode "when": expected a time string, got number)"},
      {R"({"when":"yesterday"})",
       R"(cannot decode "when": invalid RFC 3339 time "yesterday": expected YYYY-MM-DDTHH:MM:SS)"},
      {R"({"When":"2024-03-20T07:52:44"})",
       R"(cannot decode "when": invalid RFC 3339 time "2024-03-20T07:52:44": expected "Z" or an offset "+hh:mm")"},
      {"[]", "cannot decode: expected an object, got array"},
      {R"("text")", "cannot decode: expected an object, got string"},
  };
  for (const auto& c : cases) {
    const util::Result<Sample> decoded = DecodeJson<Sample>(c.text);
    ASSERT_FALSE(decoded.Ok()) << c.text;
    EXPECT_EQ(decoded.Err().Message(), c.message) << c.text;
  }
}

// The accepted side of the limits: one step further, such as 2147483648 or 65536, is an error. A
// floating-point field also takes a number written as an integer.
TEST(JsonCodec, AcceptsTheWholeRangeOfEachWidth) {
  const Sample low =
      decode(R"({"small":-2147483648,"big":-9223372036854775808,"size":0,"port":0,"ratio":-7})");
  EXPECT_EQ(low.Small, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(low.Big, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(low.Ratio, -7.0);
  const Sample high =
      decode(R"({"small":2147483647,"big":9223372036854775807,"size":18446744073709551615,"port":65535})");
  EXPECT_EQ(high.Small, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(high.Big, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(high.Size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(high.Port, 65535);
}

// 08:52:44 at +01:00 is 07:52:44Z, hence the seconds below. The offset is stored beside the
// instant, so writing gives back the original text instead of a UTC form.
TEST(JsonCodec, TimesKeepNanosecondsAndOffset) {
  const Sample sample = decode(R"({"when":"2024-03-20T08:52:44.123456789+01:00"})");
  EXPECT_EQ(sample.When.UnixSeconds(), 1710921164);
  EXPECT_EQ(sample.When.Nanos(), 123456789);
  EXPECT_NE(EncodeJson(sample).find(R"("when":"2024-03-20T08:52:44.123456789+01:00")"), std::string::npos);
}

// Each value is picked to show one writing rule, and the text is compared byte for byte.
TEST(JsonCodec, WritesCompactlyInFieldOrder) {
  EXPECT_EQ(EncodeJson(Sample{}), kDefaultSample);

  Sample full;
  full.Name = "web \"1\"\n";
  full.Small = -5;
  full.Big = 1LL << 40;
  full.Size = std::numeric_limits<std::uint64_t>::max();
  full.Port = 8080;
  // A whole floating-point number is written without a fraction, as 1.
  full.Ratio = 1.0;
  full.Flag = true;
  full.Tags = {"a", "b"};
  // Written sorted by key, since std::map orders its entries: "a" comes before "z" whatever the
  // order here.
  full.Labels = {{"z", "1"}, {"a", "2"}};
  // Zero is a set value and must not turn into null.
  full.Maybe = 0;
  full.MaybeInner = Inner{"in", 1};
  // Half a second is written as .5, without trailing zeros.
  full.When = util::Timestamp::FromUnix(1710921164, 500'000'000);
  full.Nested = Inner{"n", 2};
  full.Items = {Inner{"i", 3}};
  full.Note = "";
  full.Hint = "h";
  const std::string want =
      R"({"name":"web \"1\"\n","small":-5,"big":1099511627776,"size":18446744073709551615,"port":8080,)"
      R"("ratio":1,"flag":true,"tags":["a","b"],"labels":{"a":"2","z":"1"},"maybe":0,)"
      R"("maybe_inner":{"label":"in","count":1},"when":"2024-03-20T07:52:44.5Z","nested":{"label":"n","count":2},)"
      R"("items":[{"label":"i","count":3}],"note":"","hint":"h"})";
  EXPECT_EQ(EncodeJson(full), want);
  // What is written reads back to the same record.
  EXPECT_EQ(EncodeJson(decode(want)), want);
}

TEST(JsonCodec, ReplacesInvalidUtf8WhenWriting) {
  Inner inner;
  // The literal is split because a hex escape takes every hex digit that follows, and "b" would be
  // read as one. The expected text is split for the same reason.
  inner.Label = "a\xff"
                "b";
  EXPECT_EQ(EncodeJson(inner), "{\"label\":\"a\xEF\xBF\xBD"
                               "b\",\"count\":0}");
}

// Plain digits are used from 0.000001 up to 1e20; 1e21 and 1e-7 switch to an exponent of at least
// two digits. Digits beyond those needed to identify the value become zeros, as in
// 123456789012345680000. Negative zero keeps its ".0", because integers have no negative zero.
TEST(JsonNumber, ShortestTextThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},
      {0.1, "0.1"},
      {1234.5678, "1234.5678"},
      {100, "100"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "-0.0"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {1e-7, "1e-07"},
      {-2.5e-7, "-2.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatJsonNumber(c.value), c.text) << c.text;
    // strtod checks the text independently of the codec, so an error shared by writer and reader
    // would still show.
    EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
    // Read back by the codec itself, the sign of zero included.
    const Sample read = decode(std::string(R"({"ratio":)") + c.text + "}");
    EXPECT_EQ(read.Ratio, c.value) << c.text;
    // Needed besides the comparison above, because -0.0 == 0.0 and a lost sign would go unnoticed.
    EXPECT_EQ(std::signbit(read.Ratio), std::signbit(c.value)) << c.text;
  }
  // JSON has no notation for NaN or infinity, so both are written as null. Such a value does not
  // survive a round trip: null leaves the field at its default.
  EXPECT_EQ(FormatJsonNumber(std::nan("")), "null");
  EXPECT_EQ(FormatJsonNumber(-std::numeric_limits<double>::infinity()), "null");
}

} // namespace
} // namespace nubo::api
