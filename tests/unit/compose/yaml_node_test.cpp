/*
 * Exercises the compose tree node: reads of the wrong kind, a map that keeps insertion order
 * beside its key lookup, copies and moves, and lookups from several threads. Most map tests give
 * entry number i the key k<i> and the value i, so a wrong position, a wrong key or a stale lookup
 * shows as a mismatch. Expected contents are built as plain lists of keys and numbers and compared
 * both by position and through Find.
 */
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/compose/node.h"

namespace nubo::compose {
namespace {

// Large enough that lookups go through the key index rather than a scan.
constexpr int kEntries = 100;

std::string key(int i) { return "k" + std::to_string(i); }

Node bigMap() {
  Node map = Node::Map();
  for (int i = 0; i < kEntries; ++i) {
    map.Set(key(i), Node::Int(i));
  }
  return map;
}

// Every key of `want` found with its value, in the order of `want`, and nothing else.
void expectEntries(const Node& map, const std::vector<std::pair<std::string, int>>& want) {
  ASSERT_EQ(map.Entries().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(map.Entries()[i].key, want[i].first);
    const Node* found = map.Find(want[i].first);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->AsInt(), want[i].second);
  }
}

// Half-open range: numbered(1, 3) gives k1 with 1 and k2 with 2.
std::vector<std::pair<std::string, int>> numbered(int from, int to) {
  std::vector<std::pair<std::string, int>> out;
  for (int i = from; i < to; ++i) {
    out.emplace_back(key(i), i);
  }
  return out;
}

// Each node holds only its own kind of value; asking for another kind gives the empty value.
TEST(NodeValues, OtherKindsReadAsEmpty) {
  // The scalars differ from the empty values false, 0 and blank, so a read that crossed kinds
  // would show.
  const std::vector<Node> nodes = {
      Node(), Node::Bool(true), Node::Int(-7), Node::Float(2.5), Node::String("x"), Node::Map(), Node::Seq()};
  for (const Node& node : nodes) {
    SCOPED_TRACE(static_cast<int>(node.Kind()));
    EXPECT_EQ(node.AsBool(), node.Kind() == NodeKind::kBool);
    EXPECT_EQ(node.AsInt(), node.Kind() == NodeKind::kInt ? -7 : 0);
    EXPECT_EQ(node.AsFloat(), node.Kind() == NodeKind::kFloat ? 2.5 : 0);
    EXPECT_EQ(node.AsString(), node.Kind() == NodeKind::kString ? "x" : "");
    EXPECT_TRUE(node.Entries().empty());
    EXPECT_TRUE(node.Items().empty());
    EXPECT_EQ(node.Find("x"), nullptr);
  }
  // Collections written into a node of another kind leave its value alone.
  Node text = Node::String("kept");
  text.Items().push_back(Node::Int(1));
  text.Set("k", Node::Int(2));
  EXPECT_EQ(text.AsString(), "kept");
  EXPECT_TRUE(text == Node::String("kept"));
  Node seq = Node::Seq();
  seq.Append(Node::Int(1));
  seq.Entries().push_back(MapEntry{"k", Node::Int(2)});
  EXPECT_EQ(seq.Items().size(), 1u);
}

TEST(NodeMap, SetFindAndEraseKeepInsertionOrder) {
  for (int size : {3, kEntries}) {
    SCOPED_TRACE(size);
    Node map = Node::Map();
    // Filled with -1 first, so a second Set that failed to replace, or that added a new entry,
    // shows up in the comparison.
    for (int i = 0; i < size; ++i) {
      map.Set(key(i), Node::Int(-1));
    }
    for (int i = 0; i < size; ++i) {
      map.Set(key(i), Node::Int(i)); // replaced in place
    }
    expectEntries(map, numbered(0, size));
    EXPECT_EQ(map.Find("absent"), nullptr);
    EXPECT_TRUE(map.Erase(key(0)));
    EXPECT_FALSE(map.Erase(key(0)));
    EXPECT_EQ(map.Find(key(0)), nullptr);
    // A key set again after Erase goes to the end: with size 3 the order becomes k1, k2, k0.
    map.Set(key(0), Node::Int(0));
    auto want = numbered(1, size);
    want.emplace_back(key(0), 0);
    expectEntries(map, want);
  }
}

TEST(NodeMap, FindSeesChangesMadeThroughEntries) {
  struct Case {
    const char* name;
    // Edits the entry vector directly, past Set and Erase, so the map gets no call that names the
    // changed key.
    void (*change)(std::vector<MapEntry>&);
    std::vector<std::pair<std::string, int>> want;
    std::vector<std::string> gone;
  };
  // Reversing and renaming leave the entry count as it was, so Find cannot rely on the size alone
  // to notice that its index is out of date.
  const std::vector<Case> cases = {
      {"appended",
       [](std::vector<MapEntry>& e) {
         e.push_back(MapEntry{"new", Node::Int(7)});
       },
       [] {
         auto w = numbered(0, kEntries);
         w.emplace_back("new", 7);
         return w;
       }(),
       {}},
      {"removed from the front",
       [](std::vector<MapEntry>& e) { e.erase(e.begin(), e.begin() + 10); },
       numbered(10, kEntries),
       {key(0), key(9)}},
      {"reversed",
       [](std::vector<MapEntry>& e) { std::reverse(e.begin(), e.end()); },
       [] {
         auto w = numbered(0, kEntries);
         std::reverse(w.begin(), w.end());
         return w;
       }(),
       {}},
      {"renamed",
       [](std::vector<MapEntry>& e) { e[5].key = "five"; },
       [] {
         auto w = numbered(0, kEntries);
         w[5].first = "five";
         return w;
       }(),
       {key(5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node map = bigMap();
    ASSERT_NE(map.Find(key(50)), nullptr); // the index exists before the change
    c.change(map.Entries());
    expectEntries(map, c.want);
    for (const std::string& k : c.gone) {
      EXPECT_EQ(map.Find(k), nullptr) << k;
    }
  }
}

TEST(NodeMap, RepeatedKeyIsFoundAtItsFirstPlace) {
  Node map = bigMap();
  // Set would replace k3, so the duplicate goes in through Entries: k3 then stands at position 3
  // with 3 and at position 100 with -3.
  map.Entries().push_back(MapEntry{key(3), Node::Int(-3)});
  EXPECT_EQ(map.Find(key(3))->AsInt(), 3);
  map.Set(key(3), Node::Int(30));
  EXPECT_EQ(map.Entries()[3].value.AsInt(), 30);
  EXPECT_EQ(map.Entries().back().value.AsInt(), -3);
}

TEST(NodeMap, CopiesAndMovesAreIndependent) {
  Node original = bigMap();
  // Looks up once before copying, so the copy is taken from a node whose index has been built.
  ASSERT_NE(original.Find(key(1)), nullptr);
  Node copy = original;
  copy.Erase(key(1));
  copy.Set("extra", Node::Int(1));
  expectEntries(original, numbered(0, kEntries));
  EXPECT_EQ(copy.Find(key(1)), nullptr);
  EXPECT_EQ(copy.Find(key(2))->AsInt(), 2);
  EXPECT_EQ(copy.Find("extra")->AsInt(), 1);

  Node moved = std::move(copy);
  EXPECT_EQ(moved.Find("extra")->AsInt(), 1);
  copy = original; // a moved-from node takes a new value
  expectEntries(copy, numbered(0, kEntries));
  EXPECT_TRUE(copy == original);
}

// Const lookups build the index on first use; several threads may do so at once.
TEST(NodeMap, ConstLookupsFromSeveralThreads) {
  // No Find runs before the threads start, so the first lookup on this map happens inside one of
  // them.
  const Node map = bigMap();
  std::vector<std::thread> threads;
  std::vector<int> found(4, 0);
  // Each thread writes its own counter, and the vector has its full size from the start, so the
  // captured references stay valid. The counts are read only after the joins.
  for (int& count : found) {
    threads.emplace_back([&map, &count] {
      for (int i = 0; i < kEntries; ++i) {
        const Node* value = map.Find(key(i));
        count += value != nullptr && value->AsInt() == i ? 1 : 0;
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(found, std::vector<int>(4, kEntries));
}

} // namespace
} // namespace nubo::compose
