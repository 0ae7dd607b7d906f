// What holds for any bytes as a device's stream: the stores stay well formed, and how the stream is cut changes
// nothing. For the one source file of a fuzz target.
#pragma once

#include "fuzz/quiet.h"
#include "fuzz/require.h"
#include "support/offline_capture.h"

namespace korvane {

/// A block size, two lengths, a byte of options, and the stream.
struct StreamInput {
  static std::optional<StreamInput> from(ByteView input) {
    constexpr std::size_t HEADER_BYTES = 6;
    if (input.size() < HEADER_BYTES) return std::nullopt;
    return StreamInput{.block_size = 1U + input[0],
                       .window = {load_le<std::uint16_t>(&input[1]), 1 + load_le<std::uint16_t>(&input[3])},
                       .options = input[5],
                       .stream = input.subspan(HEADER_BYTES)};
  }

  std::size_t block_size;
  WindowSize window;
  std::uint8_t options;
  ByteView stream;
};

/// The `settings` follow the run among the parser's arguments.
template <typename Parser>
void check_stream(const StreamInput& input, std::size_t channels, const auto&... settings) {
  const ParsedStream<Parser> whole(channels, input.stream, input.stream.size(), settings...);
  const ParsedStream<Parser> cut(channels, input.stream, input.block_size, settings...);
  const CaptureStatus& status = whole.run.status();
  require(whole.outcome.has_value() == cut.outcome.has_value());
  require(whole.outcome || whole.outcome.error() == cut.outcome.error());
  require(status.progress == cut.run.status().progress && status.trigger_sample == cut.run.status().trigger_sample);
  require(whole.transitions() == cut.transitions());

  require(status.progress <= input.window.pre + input.window.post && status.trigger_sample <= input.window.pre);
  for (const LevelChanges& changes : whole.transitions()) {
    for (std::size_t index = 1; index < changes.size(); ++index) {
      require(changes[index].level != changes[index - 1].level);
      require(changes[index].sample >= changes[index - 1].sample && changes[index].sample <= status.progress);
    }
  }
}

}  // namespace korvane
