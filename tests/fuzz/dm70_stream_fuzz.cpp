/*
 * Runs the DM70 parser over arbitrary bytes on four channels, whole and in blocks, with the lowest
 * option bit choosing `has_trigger`.
 */
#include "device-hw/dm70/parser.h"
#include "fuzz/stream_checks.h"

namespace korvane {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<StreamInput> input = StreamInput::from({data, size});
  if (!input) return 0;
  const bool has_trigger = input->options % 2 == 1;
  check_stream<dm70::Dm70StreamParser>(*input, 4, input->window, has_trigger);
  return 0;
}

}  // namespace korvane
