/*
 * Checks the RV40 parser on nine channels, with one options byte choosing both state edge and
 * clock channel.
 */
#include "device-hw/rv40/parser.h"
#include "fuzz/stream_checks.h"

namespace korvane {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<StreamInput> input = StreamInput::from({data, size});
  if (!input) return 0;
  const auto state_edge = static_cast<StateEdge>(input->options % 4);
  // Options 47 give edge 3 and channel 11 % 9 = 2.
  const Channel clock_channel = input->options / 4 % 9;
  check_stream<rv40::Rv40StreamParser>(*input, 9, input->window, true, state_edge, clock_channel);
  return 0;
}

}  // namespace korvane
