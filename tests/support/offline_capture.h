#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/parse_lane.h"
#include "support/stores.h"
#include "trs/writer.h"

namespace korvane {

/// A capture with no device and no thread, for a stream parser to fill on the caller's.
struct OfflineCapture {
  explicit OfflineCapture(std::size_t channels) : handle{.stores = make_stores(channels)} {}
  OfflineCapture(const OfflineCapture&) = delete;

  /// Everything that has been published, channel by channel.
  std::vector<LevelChanges> transitions() const {
    std::vector<LevelChanges> channels;
    for (const TrsStorePtr& store : handle.stores) channels.push_back(transitions_of(store));
    return channels;
  }

  const CaptureHandle handle;
  std::vector<TrsWriter> writers = take_writers(handle.stores);
  std::atomic<std::uint64_t> trigger_counter = 0;
  const CaptureRun run{"test", handle, writers, trigger_counter};
};

/// Does what a parse lane does with a stream that arrives in blocks of `block_size` bytes.
inline Result<void> parse_in_blocks(StreamParser& parser, ByteView stream, std::size_t block_size) {
  Result<void> outcome;
  for (std::size_t at = 0; at < stream.size() && outcome && !parser.done(); at += block_size) {
    outcome = parser.feed(stream.subspan(at, std::min(block_size, stream.size() - at)));
    parser.settle(false);
  }
  parser.flush();
  parser.settle(true);
  return outcome;
}

/// A capture that a parser has filled from a stream. The `settings` follow the run among the parser's arguments.
template <typename Parser>
struct ParsedStream : OfflineCapture {
  ParsedStream(std::size_t channels, ByteView stream, std::size_t block_size, const auto&... settings)
      : OfflineCapture(channels), parser(run, settings...), outcome(parse_in_blocks(parser, stream, block_size)) {}

  Parser parser;
  Result<void> outcome;
};

inline Bytes joined(std::initializer_list<Bytes> pieces) {
  Bytes stream;
  for (const Bytes& piece : pieces) append(stream, piece);
  return stream;
}

}  // namespace korvane
