#include "server/received.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nubo::server {
namespace {

constexpr std::size_t kRead = std::size_t{64} << 10U;

// The I/O thread's side of a stream: messages written in reads of at most `read` bytes.
struct Sent {
  ReceiveWriter writer;
  ReceivedSpans inbox;

  // `text` as the data of one message (or of its start, unless `ends`), handed over every `every`
  // reads (0: never).
  void Write(const std::string& text, bool ends = true, std::size_t read = kRead, std::size_t every = 1) {
    std::size_t at = 0;
    std::size_t reads = 0;
    do {
      const auto space = writer.Space(read);
      const std::size_t size = std::min(space.size(), text.size() - at);
      std::memcpy(space.data(), text.data() + at, size);
      at += size;
      writer.Commit(size, ends && at == text.size());
      if (every != 0 && ++reads % every == 0) {
        writer.HandOver(inbox);
      }
    } while (at < text.size());
  }
};

std::string numbered(std::size_t index, std::size_t size) {
  std::string text(size, static_cast<char>('a' + index % 26));
  const std::string label = std::to_string(index);
  std::copy_n(label.begin(), std::min(label.size(), size), text.begin());
  return text;
}

// Whole messages come out as they went in, whatever the pieces, hand-overs and chunks in between:
// empty ones, small ones, ones across chunks and ones larger than a chunk.
TEST(Received, WholeMessagesAcrossPiecesHandOversAndChunks) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t read;  // bytes per read
    std::size_t every; // reads per hand-over
  };
  const std::size_t chunk = ReceiveChunk::kSize;
  const Case cases[] = {
      {"small records, each handed over", {120, 0, 1, 119, 0, 0, 300}, kRead, 1},
      {"small records in small reads", {120, 0, 1, 119, 300, 7}, 5, 3},
      {"records across the end of a chunk", {chunk - 100, 50, 200, chunk / 2, chunk / 2 + 1}, kRead, 2},
      {"a message larger than two chunks", {10, 2 * chunk + 17, 10}, kRead, 5},
  };
  for (const Case& c : cases) {
    Sent sent;
    std::vector<std::string> want;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      want.push_back(numbered(i, c.sizes[i]));
    }
    ReceiveReader reader;
    std::vector<std::string> got;
    const auto drain = [&] {
      reader.Take(sent.inbox);
      std::vector<std::string_view> messages;
      ASSERT_TRUE(reader.WholeMessages(messages, 4 * chunk)) << c.name;
      got.insert(got.end(), messages.begin(), messages.end());
      ReceiveChunks freed;
      reader.Release(freed);
      sent.writer.Reuse(freed);
    };
    for (const std::string& message : want) {
      sent.Write(message, true, c.read, c.every);
      drain();
    }
    sent.writer.HandOver(sent.inbox);
    drain();
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(Received, OneMessageAtATimeAndPiecesThatStopAtTheirEnds) {
  Sent sent;
  sent.Write("first");
  sent.Write("");
  sent.Write("second message");
  ReceiveReader reader;
  reader.Take(sent.inbox);
  std::optional<std::string> message;
  ASSERT_TRUE(reader.NextMessage(message, 100));
  EXPECT_EQ(message, "first");
  EXPECT_EQ(reader.Some(3), "");
  EXPECT_EQ(reader.Some(3), "sec");
  EXPECT_EQ(reader.Some(100), "ond message");
  EXPECT_EQ(reader.Some(100), std::nullopt);
  message.reset();
  ASSERT_TRUE(reader.NextMessage(message, 100));
  EXPECT_EQ(message, std::nullopt);
}

// Exec output: everything that lies together, across messages, in one view.
TEST(Received, AvailableCrossesMessages) {
  Sent sent;
  sent.Write("one\n");
  sent.Write("");
  sent.Write("two\n");
  sent.Write("and the start of", false);
  ReceiveReader reader;
  reader.Take(sent.inbox);
  EXPECT_EQ(reader.Available(), "one\ntwo\nand the start of");
  EXPECT_EQ(reader.Available(), "");
  sent.Write(" three\n");
  reader.Take(sent.inbox);
  EXPECT_EQ(reader.Available(), " three\n");
  EXPECT_EQ(reader.Available(), "");
}

// The I/O thread hands over what it holds while its next read is still filling the same chunk.
TEST(Received, AHandOverWhileAReadFillsTheSameChunk) {
  Sent sent;
  sent.Write("ready", true, kRead, 0);
  const auto space = sent.writer.Space(kRead);
  sent.writer.HandOver(sent.inbox);
  ReceiveReader reader;
  reader.Take(sent.inbox);
  std::vector<std::string_view> messages;
  ASSERT_TRUE(reader.WholeMessages(messages, 100));
  ASSERT_EQ(messages.size(), 1U);
  std::memcpy(space.data(), "later", 5); // the read lands beside the view handed out
  sent.writer.Commit(5, true);
  EXPECT_EQ(messages[0], "ready");
  sent.writer.HandOver(sent.inbox);
  reader.Take(sent.inbox);
  ASSERT_TRUE(reader.WholeMessages(messages, 100));
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.end()),
            (std::vector<std::string>{"ready", "later"}));
}

// A chunk is given back once all of it has been handed out and the views of it are done with, never
// while a view of it may still be read.
TEST(Received, ChunksGoBackOnceAllOfThemIsHandedOut) {
  const std::size_t chunk = ReceiveChunk::kSize;
  Sent sent;
  sent.Write(std::string(chunk - 4096, 'x'));
  sent.Write(std::string(100, 'y')); // moves the writer to a second chunk: the first is done
  ReceiveReader reader;
  reader.Take(sent.inbox);
  std::vector<std::string_view> messages;
  ASSERT_TRUE(reader.WholeMessages(messages, 2 * chunk));
  ASSERT_EQ(messages.size(), 2U);
  ReceiveChunks freed;
  EXPECT_EQ(messages[0], std::string(chunk - 4096, 'x'));
  reader.Release(freed);
  EXPECT_EQ(freed.size(), 1U);
  sent.writer.Reuse(freed);
  EXPECT_TRUE(freed.empty());
  const std::string across(chunk, 'z');
  sent.Write(across); // fills the second chunk, then the reused one
  reader.Take(sent.inbox);
  messages.clear();
  ASSERT_TRUE(reader.WholeMessages(messages, 2 * chunk));
  EXPECT_EQ(messages, std::vector<std::string_view>{across});
  reader.Release(freed);
  EXPECT_EQ(freed.size(), 1U); // the second chunk; the one written last is still in use
}

TEST(Received, AMessageOverTheLimitEndsWholeMessages) {
  Sent sent;
  sent.Write("fits");
  sent.Write(std::string(50, 'x'));
  sent.Write("after");
  ReceiveReader reader;
  reader.Take(sent.inbox);
  std::vector<std::string_view> messages;
  EXPECT_FALSE(reader.WholeMessages(messages, 10));
  EXPECT_EQ(messages, (std::vector<std::string_view>{"fits"}));

  Sent unfinished; // too long before its end has even arrived
  unfinished.Write(std::string(50, 'x'), false);
  ReceiveReader second;
  second.Take(unfinished.inbox);
  messages.clear();
  EXPECT_FALSE(second.WholeMessages(messages, 10));
  EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace nubo::server
