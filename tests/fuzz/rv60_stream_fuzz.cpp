// Any bytes as an RV60's stream: the stores stay well formed, and how the stream is cut changes nothing.
// The input is a block size, the samples wanted before and after the trigger, and the stream.

#include "device-hw/rv60/parser.h"
#include "fuzz/quiet.h"
#include "fuzz/require.h"
#include "support/offline_capture.h"

namespace korvane {
namespace {

struct Parsed {
  std::string failure;
  Sample length;
  Sample trigger_sample;
  std::vector<LevelChanges> channels;

  bool operator==(const Parsed&) const = default;
};

Parsed parse(ByteView stream, WindowSize size, std::size_t block_size) {
  OfflineCapture capture(9);
  rv60::Rv60StreamParser parser(capture.run, size, true);
  const Result<void> outcome = parse_in_blocks(parser, stream, block_size);
  const CaptureStatus& status = capture.run.status();
  return {outcome ? "" : outcome.error(), status.progress, status.trigger_sample, capture.transitions()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t HEADER_BYTES = 5;
  if (size < HEADER_BYTES) return 0;
  const WindowSize window{load_le<std::uint16_t>(data + 1), 1 + load_le<std::uint16_t>(data + 3)};
  const ByteView stream(data + HEADER_BYTES, size - HEADER_BYTES);

  const Parsed whole = parse(stream, window, size);
  require(whole == parse(stream, window, 1 + data[0]));
  require(whole.length <= window.pre + window.post && whole.trigger_sample <= window.pre);
  for (const LevelChanges& changes : whole.channels) {
    for (std::size_t index = 1; index < changes.size(); ++index) {
      require(changes[index].level != changes[index - 1].level);
      require(changes[index].sample >= changes[index - 1].sample && changes[index].sample <= whole.length);
    }
  }
  return 0;
}

}  // namespace korvane
