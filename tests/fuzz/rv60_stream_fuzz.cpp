/*
 * Checks the RV60 parser on nine channels; the options byte has no influence, since the last
 * setting is fixed.
 */
#include "device-hw/rv60/parser.h"
#include "fuzz/stream_checks.h"

namespace korvane {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<StreamInput> input = StreamInput::from({data, size});
  if (!input) return 0;
  check_stream<rv60::Rv60StreamParser>(*input, 9, input->window, true);
  return 0;
}

}  // namespace korvane
