/*
 * Passes websocket bytes from a writer that fills chunks to a reader that gives out views of them.
 * The writer goes through Space, Commit and HandOver; the reader calls Take, then a reading
 * method, then Release, whose freed chunks can return through Reuse. Both sides count positions in
 * the same stream from 0, so message ends find their place among the spans only while no span is
 * lost or reordered.
 */
#include "server/received.h"

#include <algorithm>
#include <utility>

namespace nubo::server {
namespace {

// A chunk with less room than this left is done with: reads go to the next one.
constexpr std::size_t kLeastSpace = std::size_t{16} << 10U;
// Chunks kept for reuse beyond those in use.
constexpr std::size_t kSpareChunks = 2;

} // namespace

void ReceivedSpans::push(Span span) {
  bytes_ += span.to - span.from;
  // Only adjoining bytes of one chunk are joined: 0 to 100 and 100 to 250 become 0 to 250, and
  // `at` stays right as the first byte is the same.
  if (!spans_.empty() && spans_.back().chunk == span.chunk && spans_.back().to == span.from) {
    // Written one after the other in the same chunk: one span, one view.
    spans_.back().to = span.to;
    if (span.owned) {
      spans_.back().owned = std::move(span.owned);
    }
    return;
  }
  spans_.push_back(std::move(span));
}

void ReceivedSpans::Take(ReceivedSpans& from) {
  // With nothing held here the contents trade places, whatever the number of spans, and `from` is
  // left with the empty ones.
  if (Empty()) {
    std::swap(spans_, from.spans_);
    std::swap(ends_, from.ends_);
    std::swap(bytes_, from.bytes_);
    return;
  }
  for (Span& span : from.spans_) {
    push(std::move(span));
  }
  ends_.insert(ends_.end(), from.ends_.begin(), from.ends_.end());
  from.spans_.clear();
  from.ends_.clear();
  from.bytes_ = 0;
}

boost::asio::mutable_buffer ReceiveWriter::Space(std::size_t most) {
  // A chunk is 262144 bytes: with 245760 filled, 16384 are left and it goes on; with one more
  // filled, it is retired.
  if (!current_ || ReceiveChunk::kSize - filled_ < kLeastSpace) {
    if (current_) {
      // Its last span carries it to the reader, which frees it once all of it is handed out.
      ReceiveChunk* chunk = current_.get();
      // Pushed even when all its bytes were handed over before: the span is then empty, but it
      // still carries the chunk's ownership to the reader.
      ready_.push({chunk, std::move(current_), handed_, filled_, position_});
      position_ += filled_ - handed_;
    }
    if (spare_.empty()) {
      current_ = std::make_unique<ReceiveChunk>();
    } else {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    }
    filled_ = 0;
    handed_ = 0;
  }
  return {current_->bytes.get() + filled_, std::min(most, ReceiveChunk::kSize - filled_)};
}

void ReceiveWriter::Commit(std::size_t size, bool endsMessage) {
  filled_ += size;
  if (endsMessage) {
    // With position_ 1000, handed_ 40 and filled_ now 100, the message ends at 1060. An empty
    // message adds a position without adding bytes.
    ready_.ends_.push_back(position_ + (filled_ - handed_));
  }
}

void ReceiveWriter::HandOver(ReceivedSpans& to) {
  if (filled_ != handed_) {
    // Lent without ownership, since the writer goes on filling this chunk. position_ and handed_
    // must advance together, or later ends would be misplaced.
    ready_.push({current_.get(), nullptr, handed_, filled_, position_});
    position_ += filled_ - handed_;
    handed_ = filled_;
  }
  to.Take(ready_);
}

void ReceiveWriter::Reuse(ReceiveChunks& chunks) {
  while (!chunks.empty() && spare_.size() < kSpareChunks) {
    spare_.push_back(std::move(chunks.back()));
    chunks.pop_back();
  }
}

void ReceiveReader::Release(ReceiveChunks& freed) {
  // A span without an owner lies in a chunk that the writer may still fill or that a later span
  // owns, so it is just dropped.
  for (ReceivedSpans::Span& span : done_) {
    if (span.owned) {
      freed.push_back(std::move(span.owned));
    }
  }
  done_.clear();
  joined_.clear();
}

void ReceiveReader::finishFirst() {
  ReceivedSpans::Span& first = taken_.spans_.front();
  // The count falls by a whole span at once, so a span read in part still counts in full.
  taken_.bytes_ -= first.to - first.from;
  done_.push_back(std::move(first));
  taken_.spans_.pop_front();
}

std::string_view ReceiveReader::next(std::size_t limit, bool& endsMessage) {
  auto& ends = taken_.ends_;
  endsMessage = false;
  for (;;) {
    // Looked at before the spans, so that an empty message is reported even when no bytes are
    // left. With ends at 10 and 10, one call stops at 10 and takes the first; the next returns an
    // empty piece that ends a message.
    if (!ends.empty() && ends.front() == position_) {
      ends.pop_front();
      endsMessage = true;
      return {};
    }
    if (taken_.spans_.empty()) {
      return {};
    }
    const ReceivedSpans::Span& first = taken_.spans_.front();
    const std::uint64_t end = first.End();
    if (position_ == end) {
      finishFirst();
      continue;
    }
    std::uint64_t until = end;
    if (!ends.empty() && ends.front() <= end) {
      until = ends.front();
    }
    // The limit is cut to what the span has left before it is added: std::string::npos added to
    // position_ could wrap around.
    until = std::min<std::uint64_t>(until, position_ + std::min<std::uint64_t>(limit, end - position_));
    // Reading may resume inside a span: with from 40, at 1000 and position_ 1010, the piece starts
    // at byte 50 of the chunk.
    const std::string_view piece(first.chunk->bytes.get() + first.from + (position_ - first.at),
                                 static_cast<std::size_t>(until - position_));
    position_ = until;
    if (!ends.empty() && ends.front() == until) {
      ends.pop_front();
      endsMessage = true;
    }
    return piece;
  }
}

bool ReceiveReader::WholeMessages(std::vector<std::string_view>& messages, std::size_t limit) {
  for (;;) {
    bool endsMessage = false;
    std::string_view piece = next(std::string::npos, endsMessage);
    if (!endsMessage && piece.empty()) {
      return true;
    }
    if (!endsMessage || !partial_.empty()) {
      // A message across chunks (or not whole yet) is put together.
      partial_ += piece;
      // Checked as the message grows, so one that is too long is given up before its end arrives.
      if (partial_.size() > limit) {
        return false;
      }
      if (!endsMessage) {
        continue;
      }
      // A deque keeps its elements in place when it grows at the back, so views of earlier joined
      // messages stay valid.
      joined_.push_back(std::exchange(partial_, {}));
      piece = joined_.back();
    }
    if (piece.size() > limit) {
      return false;
    }
    messages.push_back(piece);
  }
}

// Copies the pieces into partial_. When the end has not arrived, it returns true with `message`
// untouched, and a later call goes on from what partial_ holds.
bool ReceiveReader::NextMessage(std::optional<std::string>& message, std::size_t limit) {
  for (;;) {
    bool endsMessage = false;
    const std::string_view piece = next(std::string::npos, endsMessage);
    if (!endsMessage && piece.empty()) {
      return true;
    }
    partial_ += piece;
    if (partial_.size() > limit) {
      return false;
    }
    if (endsMessage) {
      message = std::exchange(partial_, {});
      return true;
    }
  }
}

std::string_view ReceiveReader::Available() {
  auto& ends = taken_.ends_;
  while (!taken_.spans_.empty()) {
    const ReceivedSpans::Span& first = taken_.spans_.front();
    const std::uint64_t end = first.End();
    if (position_ == end) {
      finishFirst();
      continue;
    }
    const std::string_view piece(first.chunk->bytes.get() + first.from + (position_ - first.at),
                                 static_cast<std::size_t>(end - position_));
    position_ = end;
    // Ends that were passed must go: next() counts on the first end being at position_ or after
    // it.
    while (!ends.empty() && ends.front() <= position_) {
      ends.pop_front();
    }
    return piece;
  }
  ends.clear(); // empty messages: nothing to give
  return {};
}

std::optional<std::string> ReceiveReader::Some(std::size_t limit) {
  bool endsMessage = false;
  const std::string_view piece = next(limit, endsMessage);
  if (!endsMessage && piece.empty()) {
    return std::nullopt;
  }
  return std::string(piece);
}

} // namespace nubo::server
