/*
 * Checks the compose YAML writer in two ways: by exact text and by reading the text back. Trees
 * are built in memory with mapOf and seqOf and passed to WriteYaml; the layout and scalar tests
 * compare the result byte for byte, while the round-trip tests hand it to ParseYaml and compare
 * the trees. The table behind styleCases serves both: one test checks how its strings are written,
 * another reads the same strings back from several positions, so a new row is covered twice. The
 * corpus test needs a folder of compose files and is skipped without it.
 */
#include "config/compose/yaml_writer.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/compose/yaml_reader.h"

namespace nubo::compose {
namespace {

// Builds a mapping whose entries keep the order given, which the expected texts rely on. Entries
// are appended straight to the list with no check for duplicates, so keys must be distinct if the
// text is to be read back: the reader refuses a repeated key.
Node mapOf(std::vector<std::pair<std::string, Node>> entries) {
  Node m = Node::Map();
  for (auto& [k, v] : entries) {
    // The vector is held by value, so the nodes can be moved out of it; the keys are copied.
    m.Entries().push_back(MapEntry{k, std::move(v)});
  }
  return m;
}

// Builds a sequence in the order given. Nested calls with mapOf give trees of any depth, and an
// empty list gives an empty sequence.
Node seqOf(std::vector<Node> items) {
  Node s = Node::Seq();
  for (auto& i : items) {
    s.Append(std::move(i));
  }
  return s;
}

// One tree covers the nesting forms. A collection inside a sequence starts on the line of its
// dash, so a list item [[1]] becomes "- - - 1", and the further entries of a mapping line up with
// its first key, two columns after the dash. Empty collections have no block form and must come
// out as [] and {}.
TEST(YamlWriterLayout, WritesBlockStyleWithTwoSpaces) {
  Node root = mapOf({
      {"name", Node::String("demo")},
      {"services",
       mapOf({{"web", mapOf({
                          {"command", seqOf({Node::String("run"), Node::String("--fast")})},
                          {"ports", seqOf({mapOf({{"target", Node::Int(80)}, {"mode", Node::String("host")}}),
                                           Node::String("443")})},
                          {"nested", seqOf({seqOf({Node::String("x"), Node::String("z")}), Node::Seq(),
                                            seqOf({seqOf({Node::Int(1)})})})},
                          {"deep", seqOf({mapOf({{"a", mapOf({{"b", Node::Int(1)}})},
                                                 {"l", seqOf({Node::Int(2)})}})})},
                          {"labels", Node::Map()},
                          {"volumes", Node::Seq()},
                          {"init", Node::Bool(true)},
                          {"tty", Node::Bool(false)},
                          {"cpus", Node::Float(0.5)},
                          {"big", Node::Float(1e6)},
                          {"whole", Node::Float(2)},
                          {"inf", Node::Float(std::numeric_limits<double>::infinity())},
                          {"ninf", Node::Float(-std::numeric_limits<double>::infinity())},
                          {"nan", Node::Float(std::numeric_limits<double>::quiet_NaN())},
                          {"neg", Node::Int(-7)},
                          {"empty", Node()},
                      })}})},
  });
  // The string 443 is quoted while the integer 80 is not, which keeps the two types apart when the
  // text is read. A whole float loses its point, so 2.0 is written as 2, and a large one takes the
  // exponent form. The node without a value is spelled out as null.
  EXPECT_EQ(WriteYaml(root), "name: demo\n"
                             "services:\n"
                             "  web:\n"
                             "    command:\n"
                             "      - run\n"
                             "      - --fast\n"
                             "    ports:\n"
                             "      - target: 80\n"
                             "        mode: host\n"
                             "      - \"443\"\n"
                             "    nested:\n"
                             "      - - x\n"
                             "        - z\n"
                             "      - []\n"
                             "      - - - 1\n"
                             "    deep:\n"
                             "      - a:\n"
                             "          b: 1\n"
                             "        l:\n"
                             "          - 2\n"
                             "    labels: {}\n"
                             "    volumes: []\n"
                             "    init: true\n"
                             "    tty: false\n"
                             "    cpus: 0.5\n"
                             "    big: 1e+06\n"
                             "    whole: 2\n"
                             "    inf: .inf\n"
                             "    ninf: -.inf\n"
                             "    nan: .nan\n"
                             "    neg: -7\n"
                             "    empty: null\n");
}

// A root has no key or dash before it, so scalars and empty collections stand alone on their line,
// and each text still ends in one line break.
TEST(YamlWriterLayout, WritesRootsOfEveryKind) {
  EXPECT_EQ(WriteYaml(Node()), "null\n");
  EXPECT_EQ(WriteYaml(Node::Map()), "{}\n");
  EXPECT_EQ(WriteYaml(Node::Seq()), "[]\n");
  EXPECT_EQ(WriteYaml(Node::String("x")), "x\n");
  EXPECT_EQ(WriteYaml(seqOf({Node::Int(1), mapOf({{"a", Node::Int(2)}})})), "- 1\n- a: 2\n");
}

// A string and the text it must produce as the value of key "k". The name only labels a failure.
struct StyleCase {
  const char* name;
  std::string value;
  std::string written; // the text after "k: "
};

// The rows show how the style follows from the text. Plain is used when it would read back as the
// same string. Text that a YAML 1.1 or 1.2 reader could take for another type gets double quotes,
// so 1:20 (80 in base 60) is quoted but 2024-13-01, with no month 13, is not. Text that clashes
// with YAML syntax gets single quotes. Tabs, control characters, a byte order mark and emoji need
// double quotes for their escapes. Several lines become a literal block, unless a tab or a space
// at a line end forces double quotes.
const std::vector<StyleCase>& styleCases() {
  // The header of a literal block carries what its lines can't show. The sign tells the final
  // breaks: "-" for none, nothing for one, "+" for more. The digit gives the indentation when the
  // text starts with a space or a break: "  one\ntwo\n" has its first line at column 2 + 2 = 4, so
  // without "|2" a reader would take 4 as the indentation and find "two" outside the block. The
  // control row is built from two literals because "\x01b" would be read as a single hex escape.
  static const std::vector<StyleCase> kCases = {
      {"plain word", "nginx:1.25", "nginx:1.25\n"},
      {"plain with inner colon and hash", "a:b#c", "a:b#c\n"},
      {"plain with spaces", "echo hello world", "echo hello world\n"},
      {"plain variable", "${HOME}/x $$y", "${HOME}/x $$y\n"},
      {"plain unicode", "héllo 世界", "héllo 世界\n"},
      {"plain dash word", "-x", "-x\n"},
      {"plain question word", "?x", "?x\n"},
      {"plain apostrophe inside", "it's", "it's\n"},
      {"plain at inside", "user@host", "user@host\n"},
      {"plain long", std::string(300, 'a') + " " + std::string(300, 'b'),
       std::string(300, 'a') + " " + std::string(300, 'b') + "\n"},
      {"short words", "web", "web\n"},
      {"short word near a bool", "truly", "truly\n"},
      {"short word with digit and dash", "a-1_b", "a-1_b\n"},
      {"empty", "", "\"\"\n"},
      {"null word", "null", "\"null\"\n"},
      {"tilde", "~", "\"~\"\n"},
      {"bool", "true", "\"true\"\n"},
      {"bool capital", "False", "\"False\"\n"},
      {"yaml 1.1 yes", "yes", "\"yes\"\n"},
      {"yaml 1.1 y", "y", "\"y\"\n"},
      {"yaml 1.1 N", "N", "\"N\"\n"},
      {"yaml 1.1 Off", "Off", "\"Off\"\n"},
      {"int", "8000", "\"8000\"\n"},
      {"octal", "0440", "\"0440\"\n"},
      {"hex", "0x1F", "\"0x1F\"\n"},
      {"float", "1.5", "\"1.5\"\n"},
      {"exponent", "1e3", "\"1e3\"\n"},
      {"inf", ".inf", "\".inf\"\n"},
      {"underscored int", "1_000", "\"1_000\"\n"},
      {"base 60", "1:20", "\"1:20\"\n"},
      {"base 60 long", "190:20:30", "\"190:20:30\"\n"},
      {"date", "2024-01-01", "\"2024-01-01\"\n"},
      {"timestamp", "2001-12-14t21:59:43.10-05:00", "\"2001-12-14t21:59:43.10-05:00\"\n"},
      {"merge key text", "<<", "\"<<\"\n"},
      {"not a date", "2024-13-01", "2024-13-01\n"},
      {"mapping-like", "a: b", "'a: b'\n"},
      {"alias-like", "*x", "'*x'\n"},
      {"anchor-like", "&x", "'&x'\n"},
      {"tag-like", "!x", "'!x'\n"},
      {"sequence-like", "- x", "'- x'\n"},
      {"lone dash", "-", "'-'\n"},
      {"ends with colon", "a:", "'a:'\n"},
      {"comment inside", "a #b", "'a #b'\n"},
      {"leading hash", "#x", "'#x'\n"},
      {"leading space", " x", "' x'\n"},
      {"trailing space", "x ", "'x '\n"},
      {"flow start", "[x]", "'[x]'\n"},
      {"brace", "{x}", "'{x}'\n"},
      {"quote inside single", "'q' it", "'''q'' it'\n"},
      {"double quote first", "\"q\"", "'\"q\"'\n"},
      {"percent", "%x", "'%x'\n"},
      {"at", "@x", "'@x'\n"},
      {"backtick", "`x`", "'`x`'\n"},
      {"pipe", "|x", "'|x'\n"},
      {"document marker", "--- x", "'--- x'\n"},
      {"tab", "a\tb", "\"a\\tb\"\n"},
      {"control", std::string("a\x01") + "b", "\"a\\x01b\"\n"},
      {"escape char", "a\x1b", "\"a\\e\"\n"},
      {"carriage return", "a\rb", "\"a\\rb\"\n"},
      {"byte order mark", "\xEF\xBB\xBFx", "\"\\uFEFFx\"\n"},
      {"emoji", "hi \xF0\x9F\x98\x80", "\"hi \\U0001F600\"\n"},
      {"literal", "one\ntwo\n", "|\n  one\n  two\n"},
      {"literal strip", "one\ntwo", "|-\n  one\n  two\n"},
      {"literal keep", "one\n\n", "|+\n  one\n\n"},
      {"literal only break", "\n", "|2+\n\n"},
      {"literal leading space", "  one\ntwo\n", "|2\n    one\n  two\n"},
      {"literal leading break", "\none", "|2-\n\n  one\n"},
      {"literal inner blank and indent", "a\n\n  b\n", "|\n  a\n\n    b\n"},
      {"literal with quotes and colon", "k: 'v' # c\n", "|\n  k: 'v' # c\n"},
      {"multi-line trailing space", "one \ntwo\n", "\"one \\ntwo\\n\"\n"},
      {"multi-line ending in space", "one\ntwo ", "\"one\\ntwo \"\n"},
      {"multi-line tab", "a\tb\nc\n", "\"a\\tb\\nc\\n\"\n"},
  };
  return kCases;
}

TEST(YamlWriterScalars, ChoosesTheStyleThatReadsBackAsTheText) {
  for (const StyleCase& c : styleCases()) {
    SCOPED_TRACE(c.name);
    // The expected text continues the line of the key, so for a block it begins with the header
    // and its lines are indented by two.
    EXPECT_EQ(WriteYaml(mapOf({{"k", Node::String(c.value)}})), "k: " + c.written);
  }
}

// Keys follow the choice made for values with one exception: a block scalar can't be a simple key,
// so text with a line break is written in double quotes with \n instead of as a literal block.
// Without the quotes, 8080 and yes could come back as a number and a boolean rather than as
// strings.
TEST(YamlWriterScalars, QuotesKeysByTheSameRules) {
  Node root = mapOf({{"8080", Node::Int(1)},
                     {"yes", Node::Int(2)},
                     {"a: b", Node::Int(3)},
                     {"", Node::Int(4)},
                     {"two\nlines", Node::Int(5)},
                     {"com.example.label", Node::Int(6)}});
  EXPECT_EQ(WriteYaml(root), "\"8080\": 1\n"
                             "\"yes\": 2\n"
                             "'a: b': 3\n"
                             "\"\": 4\n"
                             "\"two\\nlines\": 5\n"
                             "com.example.label: 6\n");
}

// With the option set, "a$b" becomes "a$$b" and a lone "$" becomes "$$", also inside a literal
// block, while the key "$key" keeps its single dollar. Doubling must not change the style: the
// values here stay plain or literal. Without the option dollars are written as they are, as the
// "plain variable" row shows.
TEST(YamlWriterScalars, DoublesTheDollarsOfValuesOnly) {
  Node root = mapOf({{"$key", seqOf({Node::String("a$b"), Node::String("$"), Node::Int(1)})},
                     {"block", Node::String("$x\n$y\n")},
                     {"plain", Node::String("none")}});
  EXPECT_EQ(WriteYaml(root, {.doubleDollars = true}), "$key:\n"
                                                      "  - a$$b\n"
                                                      "  - $$\n"
                                                      "  - 1\n"
                                                      "block: |\n"
                                                      "  $$x\n"
                                                      "  $$y\n"
                                                      "plain: none\n");
}

// Here the exact text doesn't matter, only that reading it gives an equal tree. The extra strings
// add cases near the edges of the style rules, such as number spellings, runs of final breaks, and
// text that looks like a comment, a list or a document marker.
TEST(YamlWriterRoundTrip, StringsReadBackUnchanged) {
  std::vector<std::string> values;
  for (const StyleCase& c : styleCases()) {
    values.push_back(c.value);
  }
  for (const char* extra : {"a\n  b\n",
                            "  lead\n\n\n",
                            "\n\nx\n",
                            "x\n\n\n\n",
                            "end:\n",
                            "é\ny",
                            "# not a comment\n",
                            "- item\n- item\n",
                            "a\\b",
                            "\"\"",
                            "''",
                            "0o17",
                            "+1",
                            "-.5",
                            "1.",
                            "0b1",
                            "0X1F",
                            "a b  c",
                            "...",
                            "---"}) {
    values.emplace_back(extra);
  }
  // Keys longer than YAML's 1024 characters for an implicit key, written or once escaped.
  values.emplace_back(1100, 'k');
  // An escape such as \x18 takes four characters, so these 300 bytes grow to 1200 and pass the
  // limit of 1024 only once written.
  values.emplace_back(300, '\x18');
  for (const std::string& value : values) {
    SCOPED_TRACE("value: [" + value + "]");
    // The string is tried as a value with a sibling after it, as a key, as two neighbouring items,
    // in a nested sequence, and as the first key of a mapping inside a sequence. The sibling shows
    // that the final breaks of a block end where they should. The last tree also has a key "b", so
    // a test value "b" would make a duplicate key there.
    for (const Node& root :
         {mapOf({{"k", Node::String(value)}, {"after", Node::Int(1)}}), mapOf({{value, Node::String("v")}}),
          mapOf({{"n", mapOf({{"l", seqOf({Node::String(value), Node::String(value)})}})}}),
          seqOf({seqOf({Node::String(value)})}),
          seqOf({mapOf({{value, seqOf({Node::Int(1)})}, {"b", Node::Int(2)}})})}) {
      std::string text = WriteYaml(root);
      auto back = ParseYaml(text);
      ASSERT_TRUE(back.Ok()) << back.Err().Message() << "\n" << text;
      // A string such as "---" written plain at the start of a line could split the text into two
      // documents.
      ASSERT_EQ(back->size(), 1u) << text;
      EXPECT_TRUE(back->front() == root) << text;
    }
  }
}

// Compares trees instead of texts, because comments, anchors and the quoting of the source are not
// kept by writing. Only the direct subfolders are searched, and a folder with several of the four
// file names has each of them checked.
TEST(YamlWriterRoundTrip, CorpusFilesReadBackEqual) {
  const std::filesystem::path corpus = "/work/shared/compose-corpus";
  if (!std::filesystem::exists(corpus)) {
    GTEST_SKIP() << "no corpus at " << corpus;
  }
  int files = 0;
  for (const auto& dir : std::filesystem::directory_iterator(corpus)) {
    for (const char* name : {"compose.yaml", "compose.yml", "docker-compose.yml", "docker-compose.yaml"}) {
      std::filesystem::path file = dir.path() / name;
      if (!std::filesystem::exists(file)) {
        continue;
      }
      SCOPED_TRACE(file.string());
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      auto first = ParseYaml(text.str());
      ASSERT_TRUE(first.Ok()) << first.Err().Message();
      // A corpus file must hold a single document, since only the first one is written again.
      ASSERT_EQ(first->size(), 1u);
      std::string written = WriteYaml(first->front());
      auto second = ParseYaml(written);
      ASSERT_TRUE(second.Ok()) << second.Err().Message() << "\n" << written;
      EXPECT_TRUE(second->front() == first->front()) << written;
      ++files;
    }
  }
  // A corpus folder that exists but holds no matching file must not pass as a success.
  EXPECT_GT(files, 0);
}

} // namespace
} // namespace nubo::compose
