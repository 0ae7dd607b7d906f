/*
 * Alternates between reading a block and parsing it on the calling thread, then publishes what is
 * left.
 */
#include "device-hw/stream_pump.h"

namespace korvane {
namespace {

Result<StreamEnd> parse_blocks(const CaptureRun& run, StreamParser& parser, Clock::duration patience,
                               const std::function<Result<Bytes>()>& read) {
  PublishTimer publication;
  StallWatch watch(patience);
  while (!parser.done()) {
    if (run.stopped()) return StreamEnd::stopped;
    const Bytes block = TRY(read());
    // An empty read alone ends nothing; the silence must also outlast `patience`.
    if (block.empty() && watch.stalled()) return StreamEnd::silent;
    if (const Result<void> fed = parser.feed(block); !fed) return corrupted_stream(fed.error());
    parser.settle(parser.publishes_every_block() || publication.due());
    watch.saw(block.size());
  }
  return StreamEnd::complete;
}

}  // namespace

Result<StreamEnd> pump_stream(const CaptureRun& run, StreamParser& parser, Clock::duration patience,
                              const std::function<Result<Bytes>()>& read) {
  // The result is kept rather than passed on with `TRY`, so the last `settle` also runs after a
  // failed read or a corrupted stream.
  Result<StreamEnd> end = parse_blocks(run, parser, patience, read);
  parser.settle(true);
  return end;
}

}  // namespace korvane
