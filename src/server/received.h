#pragma once

// Message data on its way from a websocket connection's I/O thread to its reader. The I/O thread
// reads straight into chunks of memory that are written once, and hands over spans of them: a
// hand-over moves no byte, even while the next read is still filling the same chunk, as the two
// never touch the same bytes. The reader hands out views into the chunks, and gives a chunk back
// once it has handed out all of it and the I/O thread has moved on to the next. Where messages end
// travels beside the spans, as positions in the stream. Nothing here locks: the connection moves
// spans and chunks from one side to the other under its own mutex.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace nubo::server {

// A fixed block of received bytes.
struct ReceiveChunk {
  static constexpr std::size_t kSize = std::size_t{256} << 10U;
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kSize);
};

using ReceiveChunks = std::vector<std::unique_ptr<ReceiveChunk>>;

// Received bytes in stream order, and the stream positions where messages end.
class ReceivedSpans {
public:
  std::size_t Bytes() const { return bytes_; }
  bool Empty() const { return spans_.empty() && ends_.empty(); }
  // Moves everything `from` holds after what this holds.
  void Take(ReceivedSpans& from);

private:
  friend class ReceiveWriter;
  friend class ReceiveReader;

  struct Span {
    ReceiveChunk* chunk = nullptr;
    std::unique_ptr<ReceiveChunk> owned; // set on a chunk's last span, once it is written to no more
    std::size_t from = 0;
    std::size_t to = 0;
    std::uint64_t at = 0; // the stream position of byte `from`

    std::uint64_t End() const { return at + (to - from); }
  };
  void push(Span span);

  std::deque<Span> spans_;
  std::deque<std::uint64_t> ends_;
  std::size_t bytes_ = 0;
};

// The I/O thread's side: reads go into Space(), are committed, and are handed over in spans.
class ReceiveWriter {
public:
  // Where the next read goes: at most `most` bytes, after everything written so far.
  boost::asio::mutable_buffer Space(std::size_t most);
  // The first `size` bytes of the last Space() hold data now; `endsMessage` when they end a message.
  void Commit(std::size_t size, bool endsMessage);
  // Bytes committed and not handed over yet.
  std::size_t Unhanded() const { return ready_.Bytes() + (filled_ - handed_); }
  bool HasUnhanded() const { return !ready_.Empty() || filled_ != handed_; }
  // Moves everything committed into `to`. A read into the last Space() may still be under way.
  void HandOver(ReceivedSpans& to);
  // Takes chunks back for reuse, as many as it keeps; the rest stay in `chunks`.
  void Reuse(ReceiveChunks& chunks);

private:
  std::unique_ptr<ReceiveChunk> current_;
  std::size_t filled_ = 0;     // bytes of current_ committed
  std::size_t handed_ = 0;     // bytes of current_ handed over
  std::uint64_t position_ = 0; // the stream position of current_'s byte handed_
  ReceivedSpans ready_;        // spans of earlier chunks and message ends, waiting for a hand-over
  ReceiveChunks spare_;
};

// The reader's side: takes spans over and hands out their bytes, whole messages or as they come. The
// views it gives stay valid until the next call of Release().
class ReceiveReader {
public:
  void Take(ReceivedSpans& from) { taken_.Take(from); }
  // Ends the views handed out so far: the chunks they were in that are all handed out go to
  // `freed`.
  void Release(ReceiveChunks& freed);

  // Appends to `messages` every message whose end has been taken over, those of more than `limit`
  // bytes excepted: false once there is one, which ends the reading of whole messages.
  bool WholeMessages(std::vector<std::string_view>& messages, std::size_t limit);
  // The next message, once its end has been taken over; false when it exceeds `limit`.
  bool NextMessage(std::optional<std::string>& message, std::size_t limit);
  // The bytes taken over that lie together in memory, across messages; empty when none is left.
  std::string_view Available();
  // At most `limit` bytes, never crossing the end of a message (an empty message gives an empty
  // text); nullopt when nothing is left.
  std::optional<std::string> Some(std::size_t limit);

private:
  // The next piece: up to the next message end or the end of the first span, at most `limit` bytes;
  // `endsMessage` when it ends a message. Empty with endsMessage false when nothing is left.
  std::string_view next(std::size_t limit, bool& endsMessage);
  // Drops the first span, all handed out, keeping it until Release().
  void finishFirst();

  ReceivedSpans taken_;
  std::uint64_t position_ = 0;           // the stream position of the next byte to hand out
  std::deque<ReceivedSpans::Span> done_; // spans all handed out, whose views may still be in use
  std::string partial_;                  // the start of a message whose end has not arrived
  std::deque<std::string> joined_;       // messages made whole from partial_, handed out as views
};

} // namespace nubo::server
