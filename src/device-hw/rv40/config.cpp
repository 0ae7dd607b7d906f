/*
 * Packs a capture's settings into one message: a 16-byte frame, the steps of each trigger engine
 * that has steps, and the command that starts the acquisition. The frame carries the step counts,
 * which the programs after it must match. Nothing here talks to a device; a program that is too
 * long yields an error instead of a message.
 */
#include "device-hw/rv40/config.h"

#include "core/saturate.h"
#include "device-hw/bits.h"
#include "device-hw/capture_window.h"
#include "device-hw/rv40/commands.h"

namespace korvane::rv40 {
namespace {

using stagetrig::TrigProgram;

/// Bit 0: always set. 1 and 7: A and B fire on a rising edge of TRIG IN. 2 and 6: they are external. 3 and 4: the
/// sequence. 5: TRIG IN is terminated.
std::uint8_t trigger_mode_byte(const TriggerPlan& plan) {
  const auto* ext_a = std::get_if<ExtTrigger>(&plan.a);
  const auto* ext_b = std::get_if<ExtTrigger>(&plan.b);
  // With both engines on TRIG IN, B's termination setting wins, as bit 5 is shared.
  const auto* ext = ext_b != nullptr ? ext_b : ext_a;
  return bit(0, true) | bit(1, ext_a == nullptr || ext_a->rising) | bit(2, ext_a != nullptr) |
         std::to_underlying(engine_sequence(plan)) << 3 | bit(5, ext != nullptr && ext->fifty_ohm) |
         bit(6, ext_b != nullptr) | bit(7, ext_b == nullptr || ext_b->rising);
}

std::uint8_t pretrigger_byte(const RvConfig& config) {
  constexpr double WHOLE_MEMORY = 230;
  if (!config.trigger.is_effective()) return 0;
  // A share of 0.5 gives 115, and fractions are cut off.
  return static_cast<std::uint8_t>(pretrigger_share(config.pretrigger_ratio) * WHOLE_MEMORY);
}

// Picks the lowest step that covers the voltage: 1801 gives 1, 3300 gives 2, and anything above
// gives 4, never 3.
std::uint8_t threshold_code(std::uint16_t millivolts) {
  if (millivolts <= 1800) return 0;
  if (millivolts <= 2500) return 1;
  return millivolts <= 3300 ? 2 : 4;
}

Bytes build_rv40_frame(const RvConfig& config, const TrigProgram& a, const TrigProgram& b) {
  Bytes frame{CONFIGURATION_FRAME, 0, 0, 0};
  // Saturating keeps 0x10000 from wrapping to 0; it is sent as 0xFFFF.
  append_le(frame, saturate_cast<std::uint16_t>(a.clk_div));
  // One byte is enough, as append_program refuses an overlong program before the message gets out.
  frame.push_back(a.words.size());
  frame.push_back(b.words.size());
  frame.push_back(trigger_mode_byte(config.trigger));
  frame.push_back(bits_where(config.inputs, &InputSetting::enabled));
  frame.push_back(pretrigger_byte(config));
  for (const std::size_t group : {2, 1, 0}) frame.push_back(threshold_code(config.thresholds_mv[group]));
  append_le(frame, saturate_cast<std::uint16_t>(b.clk_div));
  return frame;
}

Result<void> append_program(Bytes& message, std::uint8_t command, const TrigProgram& program) {
  TRY(stagetrig::require_room(program, stagetrig::RV40_PROFILE));
  if (!program.words.empty()) message.push_back(command);
  for (const std::uint64_t word : program.words) append_le(message, word);
  return {};
}

}  // namespace

Result<Bytes> configuration_message(const RvConfig& config, const TrigProgram& a, const TrigProgram& b) {
  Bytes message = build_rv40_frame(config, a, b);
  TRY(append_program(message, PROGRAM_A, a));
  TRY(append_program(message, PROGRAM_B, b));
  append(message, START_ACQUISITION);
  return message;
}

/// Only the last three inputs have a termination, which a low output switches in.
std::uint8_t termination_outputs(const InputSettings& inputs) {
  // With only inputs[3] terminated this gives 0xFB; the upper five bits stay high.
  return ~(bit(2, inputs[3].terminated) | bit(1, inputs[4].terminated) | bit(0, inputs[5].terminated));
}

}  // namespace korvane::rv40
