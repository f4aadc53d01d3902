/*
 * Feeds YAML texts to the reader and compares the trees, or the exact error texts, that come back.
 * Most tests are tables whose rows go through a small parsing helper and are checked against a
 * hand-built tree or a message. The hand-built trees set neither lines nor tags, so those get
 * checks of their own. Covered are scalar typing, key rules, alias and merge expansion, resource
 * limits, the lines named in errors, and texts that the event parser alone would misread.
 */
#include "config/compose/yaml_reader.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nubo::compose {
namespace {

// The single document of `text`; fails the test on an error.
Node parseOne(const std::string& text) {
  auto docs = ParseYaml(text);
  if (!docs) {
    ADD_FAILURE() << docs.Err().Message();
    // A null node lets the caller go on after the recorded failure; Find on it gives a null
    // pointer, which the ASSERT_NE checks in the table tests stop at.
    return Node();
  }
  if (docs->size() != 1) {
    ADD_FAILURE() << "want one document, got " << docs->size();
    return Node();
  }
  return docs->front();
}

// The marker makes a wrongly accepted text fail as an ordinary mismatch, and avoids asking a
// successful result for its error.
std::string parseError(const std::string& text, const YamlLimits& limits = {}) {
  auto docs = ParseYaml(text, limits);
  return docs ? "<no error>" : docs.Err().Message();
}

// Entries go in directly, in the given order, with no check for repeats. Parsed nodes carry lines,
// and some of them tags, that these lack, so the comparisons depend on equality leaving both out.
Node mapOf(std::vector<std::pair<std::string, Node>> entries) {
  Node m = Node::Map();
  for (auto& [k, v] : entries) {
    m.Entries().push_back(MapEntry{k, std::move(v)});
  }
  return m;
}

Node seqOf(std::vector<Node> items) {
  Node s = Node::Seq();
  for (auto& i : items) {
    s.Append(std::move(i));
  }
  return s;
}

// Indexes by enumerator value, so the names have to stand in the declaration order of NodeKind.
std::string kindName(const Node& n) {
  static const char* const kNames[] = {"null", "bool", "int", "float", "string", "map", "seq"};
  return kNames[static_cast<int>(n.Kind())];
}

TEST(YamlReaderScalars, TypesValuesAsYaml12Core) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    const char* value;
    Node want;
  };
  // Untagged text that fits no other form falls back to a string instead of failing. The octal row
  // is 4*64 + 4*8 = 288, while 089 has digits outside octal and becomes the float 89.
  // 9223372036854775808 is one past the int64 maximum and turns into a float; an overflowing hex
  // number, and a decimal beyond the range of double such as 1e400, stay text. The nan row needs
  // node equality to take two NaNs as equal, which == on doubles does not.
  const std::vector<Case> cases = {
      {"empty", "", Node()},
      {"tilde", "~", Node()},
      {"null", "null", Node()},
      {"Null", "Null", Node()},
      {"NULL", "NULL", Node()},
      {"nUll is text", "nUll", Node::String("nUll")},
      {"true", "true", Node::Bool(true)},
      {"True", "True", Node::Bool(true)},
      {"FALSE", "FALSE", Node::Bool(false)},
      {"tRue is text", "tRue", Node::String("tRue")},
      {"yes is text", "yes", Node::String("yes")},
      {"on is text", "on", Node::String("on")},
      {"y is text", "y", Node::String("y")},
      {"decimal", "8080", Node::Int(8080)},
      {"negative", "-12", Node::Int(-12)},
      {"plus sign", "+12", Node::Int(12)},
      {"leading zero is octal", "0440", Node::Int(288)},
      {"0o octal", "0o17", Node::Int(15)},
      {"hex", "0x1F", Node::Int(31)},
      {"negative hex", "-0x10", Node::Int(-16)},
      {"binary", "0b101", Node::Int(5)},
      {"underscores", "1_000_000", Node::Int(1000000)},
      {"int64 max", "9223372036854775807", Node::Int(std::numeric_limits<std::int64_t>::max())},
      {"int64 min", "-9223372036854775808", Node::Int(std::numeric_limits<std::int64_t>::min())},
      {"decimal overflow becomes float", "9223372036854775808", Node::Float(9223372036854775808.0)},
      {"hex overflow stays text", "0x1FFFFFFFFFFFFFFFF", Node::String("0x1FFFFFFFFFFFFFFFF")},
      {"bad octal digit reads as decimal float", "089", Node::Float(89)},
      {"float", "1.5", Node::Float(1.5)},
      {"leading dot", ".5", Node::Float(0.5)},
      {"trailing dot", "1.", Node::Float(1)},
      {"exponent", "1e3", Node::Float(1000)},
      {"signed exponent", "-1.2E-3", Node::Float(-1.2e-3)},
      {"float too large stays text", "1e400", Node::String("1e400")},
      {"inf", ".inf", Node::Float(inf)},
      {"Inf with plus", "+.Inf", Node::Float(inf)},
      {"minus INF", "-.INF", Node::Float(-inf)},
      {"nan", ".NaN", Node::Float(std::nan(""))},
      {"inf without dot is text", "inf", Node::String("inf")},
      {"date is text", "2024-01-01", Node::String("2024-01-01")},
      {"version is text", "1.2.3", Node::String("1.2.3")},
      {"base 60 is text", "1:20", Node::String("1:20")},
      {"sign then letters is text", "-x", Node::String("-x")},
      {"double quoted number", "\"8000\"", Node::String("8000")},
      {"single quoted bool", "'true'", Node::String("true")},
      {"quoted empty", "''", Node::String("")},
      {"block scalar number", "|-\n  12", Node::String("12")},
      {"!!str", "!!str 12", Node::String("12")},
      {"!!str empty", "!!str", Node::String("")},
      {"!!int", "!!int \"0x10\"", Node::Int(16)},
      {"!!float from int", "!!float 3", Node::Float(3)},
      {"!!bool", "!!bool 'false'", Node::Bool(false)},
      {"!!null", "!!null ''", Node()},
      {"local tag keeps typing", "!custom 12", Node::Int(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As the value of a key, the empty row is an empty value rather than an empty document, and
    // the block scalar row can bring its own indented second line.
    Node doc = parseOne(std::string("v: ") + c.value + "\n");
    const Node* v = doc.Find("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(kindName(*v), kindName(c.want));
    EXPECT_TRUE(*v == c.want) << "got " << v->ScalarText() << ", want " << c.want.ScalarText();
  }
}

TEST(YamlReaderScalars, BadExplicitTagsFail) {
  // Without a tag both values would read as strings; an explicit tag turns the failed conversion
  // into an error that gives the line of the value.
  EXPECT_EQ(parseError("v: !!int abc\n"), "yaml: line 1: cannot decode `abc` as a !!int");
  EXPECT_EQ(parseError("a: 1\nv: !!bool yes\n"), "yaml: line 2: cannot decode `yes` as a !!bool");
}

TEST(YamlReaderTags, KeepsResetAndOverrideAndTypesTheValue) {
  // !reset and !override are kept beside the value and do not change its typing: plain 12 stays an
  // int, quoted '12' a string, and !reset with nothing after it a null.
  Node doc = parseOne("a: !reset 12\n"
                      "b: !override '12'\n"
                      "c: !reset\n"
                      "d: !override\n  x: 1\n"
                      "e: !reset []\n"
                      "f: &anchor !override \"q\"\n"
                      "g: 3\n");
  struct Case {
    const char* key;
    NodeTag tag;
    Node want;
  };
  const std::vector<Case> cases = {
      {"a", NodeTag::kReset, Node::Int(12)}, {"b", NodeTag::kOverride, Node::String("12")},
      {"c", NodeTag::kReset, Node()},        {"d", NodeTag::kOverride, mapOf({{"x", Node::Int(1)}})},
      {"e", NodeTag::kReset, Node::Seq()},   {"f", NodeTag::kOverride, Node::String("q")},
      {"g", NodeTag::kNone, Node::Int(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Node* v = doc.Find(c.key);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Tag, c.tag);
    EXPECT_TRUE(*v == c.want);
  }
}

TEST(YamlReaderKeys, KeepsTextKindAndLine) {
  // Keys keep their text as written, 0x10 and 1.50 included, while the kind records what the text
  // would be as a value; quotes make 456 a string.
  Node doc = parseOne("name: x\n"
                      "123: a\n"
                      "\"456\": b\n"
                      "0x10: c\n"
                      "true: d\n"
                      "~: e\n"
                      "1.50: f\n");
  struct Want {
    const char* key;
    NodeKind kind;
  };
  const std::vector<Want> want = {{"name", NodeKind::kString}, {"123", NodeKind::kInt},
                                  {"456", NodeKind::kString},  {"0x10", NodeKind::kInt},
                                  {"true", NodeKind::kBool},   {"~", NodeKind::kNull},
                                  {"1.50", NodeKind::kFloat}};
  ASSERT_EQ(doc.Entries().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    const MapEntry& e = doc.Entries()[i];
    EXPECT_EQ(e.key, want[i].key);
    EXPECT_EQ(e.keyKind, want[i].kind);
    EXPECT_EQ(e.keyLine, static_cast<int>(i) + 1);
    EXPECT_EQ(e.value.Line, static_cast<int>(i) + 1);
  }
}

TEST(YamlReaderKeys, SetsLinesOnNestedNodes) {
  Node doc = parseOne("services:\n"
                      "  web:\n"
                      "    ports:\n"
                      "      - 80\n"
                      "      - target: 443\n");
  const Node& ports = *doc.Find("services")->Find("web")->Find("ports");
  EXPECT_EQ(doc.Find("services")->Line, 2);
  EXPECT_EQ(ports.Line, 4);
  EXPECT_EQ(ports.Items()[0].Line, 4);
  EXPECT_EQ(ports.Items()[1].Line, 5);
  EXPECT_EQ(ports.Items()[1].Entries()[0].keyLine, 5);
}

TEST(YamlReaderKeys, RefusesDuplicatesAndCollectionKeys) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  };
  // Keys are compared by text, so 1 and "1" collide although their kinds differ. The duplicate
  // message carries no yaml: prefix, unlike the one for collection keys.
  const std::vector<Case> cases = {
      {"same text", "a: 1\nb: 2\na: 3\n", "line 3: mapping key \"a\" already defined at line 1"},
      {"int and string spelling", "x:\n  1: a\n  \"1\": b\n",
       "line 3: mapping key \"1\" already defined at line 2"},
      {"flow mapping", "{a: 1, a: 2}\n", "line 1: mapping key \"a\" already defined at line 1"},
      {"sequence as key", "? [a]\n: 1\n", "yaml: line 1: mapping key must be a scalar, not a sequence"},
      {"mapping as key", "{x: 1}: 1\n", "yaml: line 1: mapping key must be a scalar, not a mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseError(c.input), c.want);
  }
}

TEST(YamlReaderAliases, CopiesTheAnchoredNode) {
  // An alias works as a key too, taking the text of the anchored scalar. The space in `*k : 7` is
  // needed, because a colon may be part of an anchor name.
  Node doc = parseOne("base: &b\n  image: x\n  ports: [1, 2]\n"
                      "copy: *b\n"
                      "key: &k name\n"
                      "m:\n  *k : 7\n");
  EXPECT_TRUE(*doc.Find("copy") == *doc.Find("base"));
  ASSERT_EQ(doc.Find("m")->Entries().size(), 1u);
  EXPECT_EQ(doc.Find("m")->Entries()[0].key, "name");
  EXPECT_TRUE(doc.Find("m")->Entries()[0].value == Node::Int(7));
}

TEST(YamlReaderAliases, RefusesSelfReferenceAndUnknownAnchors) {
  // The alias is met while its own anchor is still being read, so expanding it would never end.
  EXPECT_EQ(parseError("a: &a [1, *a]\n"), "yaml: line 1: anchor 'a' value contains itself");
  EXPECT_EQ(parseError("a: 1\nb: *nope\n"), "yaml: line 2: the referenced anchor is not defined");
}

TEST(YamlReaderMerge, WrittenKeysWinAndOrderIsKept) {
  struct Case {
    const char* name;
    const char* input;
    Node want;
  };
  const std::string anchors = "x-a: &a {image: a, cpus: 1}\nx-b: &b {image: b, tty: true}\n";
  auto a = [] { return mapOf({{"image", Node::String("a")}, {"cpus", Node::Int(1)}}); };
  auto b = [] { return mapOf({{"image", Node::String("b")}, {"tty", Node::Bool(true)}}); };
  // A key written in the mapping beats a merged one and keeps its own place: after `<<: *a`, the
  // own image follows cpus. Among merged mappings the first to bring a key wins, so [*b, *a] takes
  // image from b and only cpus from a. The same holds for two `<<` lines, which do not count as a
  // duplicate key. A quoted `<<` does not merge.
  const std::vector<Case> cases = {
      {"own key after merge", "s:\n  <<: *a\n  image: own\n",
       mapOf({{"cpus", Node::Int(1)}, {"image", Node::String("own")}})},
      {"own key before merge", "s:\n  image: own\n  <<: *a\n",
       mapOf({{"image", Node::String("own")}, {"cpus", Node::Int(1)}})},
      {"merged keys at the place of <<", "s:\n  first: 0\n  <<: *a\n  last: 9\n",
       mapOf({{"first", Node::Int(0)},
              {"image", Node::String("a")},
              {"cpus", Node::Int(1)},
              {"last", Node::Int(9)}})},
      {"earlier in a list wins", "s:\n  <<: [*b, *a]\n",
       mapOf({{"image", Node::String("b")}, {"tty", Node::Bool(true)}, {"cpus", Node::Int(1)}})},
      {"inline mapping", "s:\n  <<: {k: v}\n  z: 1\n",
       mapOf({{"k", Node::String("v")}, {"z", Node::Int(1)}})},
      {"alias to a list of mappings", "l: &l [*a, *b]\ns:\n  <<: *l\n",
       mapOf({{"image", Node::String("a")}, {"cpus", Node::Int(1)}, {"tty", Node::Bool(true)}})},
      {"nested merge", "c: &c\n  <<: *a\n  more: 1\ns:\n  <<: *c\n",
       mapOf({{"image", Node::String("a")}, {"cpus", Node::Int(1)}, {"more", Node::Int(1)}})},
      {"quoted << is an ordinary key", "s:\n  \"<<\": *a\n", mapOf({{"<<", a()}})},
      {"merged key is no duplicate", "s:\n  <<: *a\n  <<: *b\n",
       mapOf({{"image", Node::String("a")}, {"cpus", Node::Int(1)}, {"tty", Node::Bool(true)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node doc = parseOne(anchors + c.input);
    const Node* s = doc.Find("s");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(*s == c.want);
  }
  EXPECT_TRUE(*parseOne(anchors).Find("x-b") == b());
}

TEST(YamlReaderMerge, RefusesValuesThatAreNotMappings) {
  EXPECT_EQ(parseError("s:\n  <<: 1\n"),
            "yaml: line 2: map merge requires map or sequence of maps as the value");
  EXPECT_EQ(parseError("s:\n  a: 1\n  <<:\n    - {b: 1}\n    - x\n"),
            "yaml: line 4: map merge requires map or sequence of maps as the value");
}

TEST(YamlReaderLimits, StopsAliasExplosionsAndHugeDocuments) {
  // Level a holds nine strings and each later level names the one before it nine times, once ahead
  // of the inner loop and eight times in it. Fully expanded, level i would hold 9^9 = 387,420,489
  // strings from a text of a few hundred bytes.
  std::string laughs = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    char prev = static_cast<char>(level - 1);
    std::string alias = std::string("*") + prev;
    laughs += std::string(1, level) + ": &" + level + " [" + alias;
    for (int i = 0; i < 8; ++i) {
      laughs += ", " + alias;
    }
    laughs += "]\n";
  }
  EXPECT_EQ(parseError(laughs), "yaml: document contains excessive aliasing");

  YamlLimits small;
  // The list counts as a node itself: ten numbers make 11 and go over, eight make 9 and fit.
  small.maxNodes = 10;
  EXPECT_EQ(parseError("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n", small),
            "compose file exceeds maximum node visit limit (10)");
  EXPECT_EQ(ParseYaml("[1, 2, 3, 4, 5, 6, 7, 8]\n", small).Ok(), true);

  YamlLimits aliases;
  // The same two-key mapping goes over the limit through two plain aliases or through a single
  // merge, so merged copies count as well.
  aliases.maxAliasNodes = 5;
  EXPECT_EQ(parseError("a: &a {x: 1, y: 2}\nb: *a\nc: *a\n", aliases),
            "yaml: document contains excessive aliasing");
  EXPECT_EQ(parseError("a: &a {x: 1, y: 2}\nb:\n  <<: *a\n", aliases),
            "yaml: document contains excessive aliasing");

  YamlLimits bytes;
  bytes.maxBytes = 8;
  EXPECT_EQ(parseError("key: value\n", bytes), "yaml: input of 11 bytes exceeds the limit of 8 bytes");
}

TEST(YamlReaderLimits, DeepNestingFailsWithoutCrashing) {
  EXPECT_FALSE(ParseYaml(std::string(100000, '[')).Ok());
  std::string nested;
  // A row of dashes is well-formed block nesting, so a limit and not a syntax error has to refuse
  // it; the wording is left open.
  for (int i = 0; i < 100000; ++i) {
    nested += "- ";
  }
  EXPECT_FALSE(ParseYaml(nested + "x\n").Ok());
}

TEST(YamlReaderLimits, NodeCapGrowsWithTheInputAndDepthIsBounded) {
  YamlLimits small;
  // The figures fit a cap that is the larger of maxNodes and a quarter of the input's bytes. The
  // comment line in `padded` adds bytes but no nodes, which lifts the cap to 33 for the same 11
  // nodes; `dense` packs a number into two bytes and gets past its cap of 21.
  small.maxNodes = 10;
  const std::string eleven = "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n"; // 31 bytes: the cap stays 10
  EXPECT_EQ(parseError(eleven, small), "compose file exceeds maximum node visit limit (10)");
  const std::string padded = "# " + std::string(100, '-') + "\n" + eleven; // 134 bytes: 33 nodes
  EXPECT_TRUE(ParseYaml(padded, small).Ok());
  std::string dense = "[";
  for (int i = 0; i < 40; ++i) {
    dense += "1,";
  }
  dense += "1]\n"; // 85 bytes, 42 nodes
  EXPECT_EQ(parseError(dense, small), "compose file exceeds maximum node visit limit (21)");

  YamlLimits shallow;
  shallow.maxDepth = 3;
  EXPECT_TRUE(ParseYaml("[[[x]]]\n", shallow).Ok());
  EXPECT_EQ(parseError("a:\n  b:\n    - [x]\n", shallow), "yaml: line 3: document nests too deeply");
}

// Compose files the size of a large deployment load with the default limits: the fixed cap of
// 100,000 nodes used to refuse anything past some 3,700 services of this shape.
TEST(YamlReaderLimits, LoadsFiveThousandServices) {
  const int count = 5000;
  std::string text = "services:\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // Names stay unique through n; the host port runs from 10000 to 14999, and the PEER of the
    // last service wraps round to svc0.
    text += "  svc" + n + ":\n    image: registry.example/team/app" + n + ":1." + n +
            "\n    ports:\n      - \"" + std::to_string(10000 + i) +
            ":80\"\n    environment:\n      - MODE=production\n      - INDEX=" + n + "\n      - PEER=svc" +
            std::to_string((i + 1) % count) + "\n    volumes:\n      - data" + n +
            ":/var/lib/app\n      - ./conf/app" + n +
            ".conf:/etc/app.conf:ro\n    labels:\n      io.nubo.kind: web\n" + "      team: core\n";
    if (i > 0) {
      text += "    depends_on:\n      - svc" + std::to_string(i - 1) + "\n";
    }
  }
  text += "volumes:\n";
  for (int i = 0; i < count; ++i) {
    text += "  data" + std::to_string(i) + ": {}\n";
  }
  Node doc = parseOne(text);
  ASSERT_NE(doc.Find("services"), nullptr);
  EXPECT_EQ(doc.Find("services")->Entries().size(), static_cast<std::size_t>(count));
  EXPECT_EQ(doc.Find("volumes")->Entries().size(), static_cast<std::size_t>(count));
}

// The wording (and line) of common mistakes, as users and their scripts have always read them.
TEST(YamlReaderErrors, KeepsTheWordingOfCommonMistakes) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"key indented too little", "services:\n  web:\n    image: x\n   ports: [1]\n",
       "yaml: line 4: end of map not found"},
      {"key indented too far", "services:\n  web:\n    image: x\n      ports: [1]\n",
       "yaml: line 4: illegal map value"},
      {"missing colon", "services:\n  web\n  db:\n    image: x\n", "yaml: line 3: illegal map value"},
      {"tab indentation", "services:\n\tweb: 1\n", "yaml: line 2: illegal map value"},
      {"list item in a mapping", "a:\n  b: 1\n  - c\n", "yaml: line 3: end of map not found"},
      {"unclosed flow mapping", "a: {x: 1\nb: 1\n", "yaml: line 2: end of map flow not found"},
      {"unclosed flow sequence", "- [a, b\n- c\n", "yaml: line 3: end of sequence flow not found"},
      {"extra bracket", "[a, b]]\n", "yaml: line 1: illegal flow end"},
      {"bad escape", "a: \"\\q\"\n", "yaml: line 1: unknown escape character: q"},
      {"reserved indicator", "a: @x\n", "yaml: line 1: unknown token"},
      {"empty alias", "a: *\n", "yaml: line 1: alias not found after *"},
      {"zero block indentation", "--- |0\n", "yaml: cannot set zero indentation for a block scalar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseError(c.input), c.want);
  }
}

TEST(YamlReaderErrors, ReportsSyntaxAndEncodingProblemsWithLines) {
  struct Case {
    const char* name;
    // Not a C string: the NUL rows pass an explicit length, as the text would otherwise end at the
    // first zero byte.
    std::string input;
    const char* want;
  };
  // In UTF-8, C3 needs a continuation byte and 28 is none, C0 AF is a two-byte spelling of a
  // one-byte character, and ED A0 80 encodes the surrogate U+D800.
  const std::vector<Case> cases = {
      {"map value in plain scalar", "a: b: c\n", "yaml: line 1: illegal map value"},
      {"bad indentation", "a:\n  - x\n b: 1\n", "yaml: line 3: end of map not found"},
      {"invalid UTF-8", "a: 1\nb: \xC3\x28\n", "yaml: invalid UTF-8 at line 2"},
      {"overlong encoding", "a: \xC0\xAF\n", "yaml: invalid UTF-8 at line 1"},
      {"surrogate", "a: \xED\xA0\x80\n", "yaml: invalid UTF-8 at line 1"},
      // NUL bytes first used to switch the parser to UTF-16 or UTF-32.
      {"NUL first", std::string("\0\0\0a: b\n", 8), "yaml: control characters are not allowed at line 1"},
      {"NUL later", std::string("a: 1\nb: \0\n", 10), "yaml: control characters are not allowed at line 2"},
      // A stray flow entry used to make the parser start empty documents forever.
      {"stray flow entry", ",", "yaml: line 1: did not find expected node content"},
      {"stray flow entry after a document", "- a\n,\n", "yaml: line 2: did not find expected node content"},
      {"stray flow entry after flow", "{a: 1},\n", "yaml: line 1: did not find expected node content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseError(c.input), c.want);
  }
}

TEST(YamlReaderDocuments, SplitsStreamsAndHandlesEmptyInput) {
  // The byte order mark is skipped. Its literal stands apart because a hex escape takes in further
  // hex digits, and the `a` of the key would be one.
  auto docs = ParseYaml("\xEF\xBB\xBF"
                        "a: 1\n---\n---\n- x\n");
  ASSERT_TRUE(docs.Ok()) << docs.Err().Message();
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_TRUE((*docs)[0] == mapOf({{"a", Node::Int(1)}}));
  EXPECT_TRUE((*docs)[1].IsNull());
  EXPECT_TRUE((*docs)[2] == seqOf({Node::String("x")}));

  // With neither content nor a marker there is no document at all, whereas the two markers in a
  // row above enclose an empty one that is kept as null.
  for (const char* empty : {"", "# only a comment\n", "\n\n"}) {
    SCOPED_TRACE(empty);
    auto none = ParseYaml(empty);
    ASSERT_TRUE(none.Ok());
    EXPECT_TRUE(none->empty());
  }
}

TEST(YamlReaderDocuments, ReadsUnicodeAndEscapes) {
  Node doc = parseOne("a: \"tab\\there \\u00e9 \\U0001F600\"\nb: héllo 世界\nc: |\n  one\n  two\n");
  EXPECT_EQ(doc.Find("a")->AsString(), "tab\there \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(doc.Find("b")->AsString(), "héllo 世界");
  EXPECT_EQ(doc.Find("c")->AsString(), "one\ntwo\n");
  // "\N" and "\_" (next line, no-break space) used to come out as single bytes, not UTF-8.
  Node escapes = parseOne("\"k\\N\": \"\\N \\_ \\x85\\xA0\"\n");
  ASSERT_EQ(escapes.Entries().size(), 1u);
  EXPECT_EQ(escapes.Entries()[0].key, "k\xC2\x85");
  // The x85 escape names the code point U+0085, the same as N does, so it also takes two bytes, C2
  // 85.
  EXPECT_EQ(escapes.Entries()[0].value.AsString(), "\xC2\x85 \xC2\xA0 \xC2\x85\xC2\xA0");
}

// Texts that make the event parser free memory twice, crashing the process when it is destroyed,
// are refused before it sees them, in the words it would have used.
TEST(YamlReaderErrors, RefusesTextsThatBreakTheParser) {
  // The texts share a mapping inside an explicit `?` key where a tab comes between the colon and a
  // further indicator: `?`, `|` or `-`. The line given is that of this indicator.
  EXPECT_EQ(parseError("? c:\t?\n"), "yaml: line 1: illegal block entry");
  EXPECT_EQ(parseError("x: 1\n? a: b\n  c: \t|\n    text\n"), "yaml: line 3: illegal block entry");
  EXPECT_EQ(parseError("- ? c:\t- d\n"), "yaml: line 1: illegal block entry");
}

// Escaped quotes, CR LF breaks and indented block scalar documents, where the event parser on its
// own reads some scalars wrongly.
TEST(YamlReaderDocuments, ReadsScalarsTheEventParserAloneMisreads) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  };
  // In single quotes two quotes stand for one: the row of eight is the outer pair and three
  // escaped quotes. Folding turns a lone break into a space and an empty line into one newline,
  // which gives x ' and 'y on two lines. CR LF counts as one break, so it must not fold twice.
  const std::vector<Case> cases = {
      {"one escaped quote", "v: 'it''s'\n", "it's"},
      {"escaped quotes in a row", "v: 'a''''b'\n", "a''b"},
      {"only escaped quotes", "v: ''''''''\n", "'''"},
      {"lines of escaped quotes fold", "v: 'x\n  ''\n\n  ''y'\n", "x '\n'y"},
      {"CR LF before a closing quote", "v: \"a\r\n  b\r\n  \"\r\n", "a b "},
      {"CR LF empty line", "v: 'a\r\n\r\n  b'\r\n", "a\nb"},
      {"CR LF block", "v: |\r\n  one\r\n  two\r\n", "one\ntwo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node doc = parseOne(c.input);
    ASSERT_NE(doc.Find("v"), nullptr);
    EXPECT_EQ(doc.Find("v")->AsString(), c.want);
  }
  // The content indent is 2, so the line of three spaces keeps one and x keeps two. Lines indented
  // further than the content are not folded, so both breaks stay; `-` drops the last one.
  EXPECT_EQ(parseOne("  >-\n  a\n   \n    x\n").AsString(), "a\n \n  x");
  EXPECT_EQ(parseOne("--- |\n  a\n   \n    xyz\n# end\n").AsString(), "a\n \n  xyz\n");
  // `+` keeps the trailing breaks, and a top-level block scalar may have content at column 0, so
  // the colon is text and not a key.
  EXPECT_EQ(parseOne("--- |+\n:\n  \n\n").AsString(), ":\n  \n\n");
  // Folded text around a line of spaces only, which the parser ends with NUL bytes.
  EXPECT_EQ(parseOne("k: >-\n \n\n Limage: x\n\n  Limage: y\n").Find("k")->AsString(),
            "\n\nLimage: x\n\n Limage: y");
  // Content no deeper than its key, which the parser takes for content all the same.
  EXPECT_EQ(parseOne("s:\n  k: >-\n  a\n   \n    x\n").Find("s")->Find("k")->AsString(), "a\n \n  x");
}

} // namespace
} // namespace nubo::compose
