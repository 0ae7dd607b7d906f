/*
 * Derives an NX configuration and ring layout from the input's header, then checks the parser on
 * the remaining bytes.
 */
#include "device-hw/nx/parser.h"
#include "fuzz/stream_checks.h"

namespace korvane {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<StreamInput> input = StreamInput::from({data, size});
  if (!input) return 0;
  nx::NxConfig config{.model = DeviceModel::from_id("nx200"),
                      .pairs = {input->options % 2 == 1, input->options >= 128}};
  config.fit_to_memory(input->window.post, 0);
  // The first length serves as the trigger word.
  const Result<nx::RingLayout> layout = nx::RingLayout::decode(input->window.pre, config);
  if (!layout) return 0;
  require(layout->trigger_sample > 0 && layout->trigger_sample <= config.depth);
  // `check_stream` bounds progress by this window, so it must hold the configured depth, not the
  // lengths read from the input.
  input->window = {.post = config.depth};
  check_stream<nx::NxStreamParser>(*input, 4, config, layout->origin);
  return 0;
}

}  // namespace korvane
