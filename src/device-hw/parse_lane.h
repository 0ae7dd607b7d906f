#pragma once

#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/locked.h"
#include "core/result.h"

namespace korvane {

/// Turns one device stream into transitions.
class StreamParser {
 public:
  virtual ~StreamParser() = default;

  /// Parses the stream's next bytes, which may end anywhere. A failure ends the stream.
  virtual Result<void> feed(ByteView bytes) = 0;
  /// Parses what it was holding back until more bytes come.
  virtual void flush() {}
  /// Brings the writers up to the last sample parsed and, when asked to, publishes them.
  virtual void settle(bool publish) = 0;
  /// Whether the capture has all its samples. Asked after `settle`.
  virtual bool done() const = 0;
  /// Whether each block that is read is published, where others are published at most every 50 ms.
  virtual bool publishes_every_block() const { return false; }
};

/// Spaces the publications of a stream, each of which costs a snapshot per channel.
class PublishTimer {
 public:
  /// True at most once in 50 ms.
  bool due();

 private:
  Clock::time_point last_ = Clock::now();
};

struct LaneBlock {
  Bytes bytes;
  bool short_read = false;  ///< The read brought less than it asked for, so the parser is flushed first.
};

/// A thread that parses one stream, so that the thread that reads the device never waits for parsing. Two buffers
/// circulate between them. All of its functions belong to the reading thread.
class ParseLane {
 public:
  /// The parser is the lane's alone until `finish` returns or the lane is destroyed.
  ParseLane(std::string thread_name, StreamParser& parser);
  ~ParseLane();

  /// A free buffer; none when there is none within `patience`, or when the lane has ended.
  std::optional<Bytes> take_buffer(std::chrono::milliseconds patience);
  /// A lane that has ended drops the block.
  void send(LaneBlock block);

  /// Whether the parser is done, has failed or has panicked.
  bool ended() const { return queues_.lock()->ended; }

  /// Waits until all that was sent is parsed, flushed and published. Fails with the parser's failure, or with
  /// "parse thread panicked".
  Result<void> finish();

 private:
  struct Queues {
    std::deque<LaneBlock> filled;
    std::deque<Bytes> free{2};
    bool closed = false;
    bool ended = false;
  };

  std::optional<LaneBlock> next_block();
  Result<void> parse_blocks(StreamParser& parser);
  void run(StreamParser& parser);

  Locked<Queues> queues_;
  std::condition_variable changed_;
  Result<void> outcome_ = std::unexpected("parse thread panicked");
  std::jthread thread_;
};

}  // namespace korvane
