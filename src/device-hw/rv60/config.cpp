#include "device-hw/rv60/config.h"

#include "device-hw/bits.h"
#include "device-hw/fpga_link.h"

namespace korvane::rv60 {

/// Bits 2 and 3: the state clock. 4: always set. 5: TRIG IN is terminated. 6 and 7: the sequence. 8 and 9: A and B
/// are external. 10 and 11: they fire on a rising edge.
std::uint32_t mode_word(const RvConfig& config) {
  const TriggerPlan& plan = config.trigger;
  const auto* ext_a = std::get_if<ExtTrigger>(&plan.a);
  const auto* ext_b = std::get_if<ExtTrigger>(&plan.b);
  const auto* ext = ext_b != nullptr ? ext_b : ext_a;
  return std::to_underlying(config.state_edge) << 2 | bit(4, true) | bit(5, ext == nullptr || ext->fifty_ohm) |
         std::to_underlying(engine_sequence(plan)) << 6 | bit(8, ext_a != nullptr) | bit(9, ext_b != nullptr) |
         bit(10, ext_a == nullptr || ext_a->rising) | bit(11, ext_b == nullptr || ext_b->rising);
}

/// Bits 0 to 5: the inputs that are enabled. 9 to 11: the terminations, which only the first three have.
std::uint32_t inputs_word(const RvConfig& config) {
  std::uint32_t word = 0;
  for (std::size_t input = 0; input < config.inputs.size(); ++input) {
    word |= bit(input, config.inputs[input].enabled);
    if (input < 3) word |= bit(9 + input, config.inputs[input].terminated);
  }
  return word;
}

std::uint32_t thresholds_word(const RvConfig& config) {
  const auto& [first, second, third] = config.thresholds_mv;
  return fpga_threshold_code(first) | fpga_threshold_code(second) << 8 | fpga_threshold_code(third) << 16;
}

}  // namespace korvane::rv60
