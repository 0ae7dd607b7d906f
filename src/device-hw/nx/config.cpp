/*
 * Turns an `NxConfig` into the bytes of a configuration frame: flags, dividers, lengths with
 * directions, pulls, levels and, for a capture, the trigger program. The public encoders share
 * `encode_frame`, where a null program means that nothing is captured. Directions, pairs and the
 * threshold are cut to what the model allows during encoding, but lengths are not: `fit_to_memory`
 * has to settle those beforehand. A rate that the divider cannot make is an error instead of being
 * rounded.
 */
#include "device-hw/nx/config.h"

#include <algorithm>

#include "core/saturate.h"
#include "device-hw/bits.h"
#include "device-hw/capture_window.h"
#include "device/caps.h"

namespace korvane::nx {
namespace {

constexpr std::uint8_t CONFIGURATION_FRAME = 0xF1;
constexpr std::uint8_t TRIGGER_PROGRAM = 0xF4;
constexpr std::uint8_t FIXED_BYTE = 0x20;
constexpr std::uint32_t UNDIVIDED_RATE = 200'000'000;

// Rounds down, so 1003 becomes 1000 and 3 becomes 0; callers that need at least one word apply
// that minimum themselves.
Sample whole_words(Sample samples) { return samples - samples % SAMPLES_PER_WORD; }

Result<std::uint16_t> clock_divider(std::uint32_t rate) {
  constexpr std::uint32_t DIVIDED_CLOCK_HZ = 100'000'000;
  constexpr std::uint32_t LOWEST_RATE = 1526;
  if (rate == UNDIVIDED_RATE) return 0;
  // 10 MHz gives 10 and 1600 Hz gives 62500. The lower bound keeps the quotient within 16 bits
  // (1525 would already give 65573) and, being tested first, keeps a rate of 0 out of the modulo.
  if (rate >= LOWEST_RATE && DIVIDED_CLOCK_HZ % rate == 0) return DIVIDED_CLOCK_HZ / rate;
  return fail("unsupported clock {} Hz", rate);
}

/// The directions that the model can give its channels.
std::array<Direction, CHANNEL_COUNT> effective_directions(const NxConfig& config) {
  auto directions = config.directions;
  if (!caps_for_model(*config.model).channel_io->open_drain) {
    std::ranges::replace(directions, Direction::open_drain, Direction::output);
  }
  // Applied last, so both channels of a pair are inputs whatever direction was asked for them.
  const std::array<bool, 2> pairs = config.diff_pairs();
  for (std::size_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
    if (pairs[channel / 2]) directions[channel] = Direction::input;
  }
  return directions;
}

/// Bit n is set when channel n has this setting.
template <typename Setting>
std::uint8_t channels_with(const std::array<Setting, CHANNEL_COUNT>& settings, Setting wanted) {
  return bits_where(settings, [wanted](Setting setting) { return setting == wanted; });
}

// Low byte first: 250,000 is 0x03D090 and goes out as 90 D0 03. Bits above the 24th are dropped.
void append_24_bits(Bytes& frame, std::uint32_t value) {
  append_le(frame, static_cast<std::uint16_t>(value), static_cast<std::uint8_t>(value >> 16));
}

/// Three counts of words: the capture's, the capture's with the pattern's, and those after the trigger. The last two
/// have 20 bits, with the open-drain channels and the input channels above them.
void append_lengths_and_directions(Bytes& frame, const NxConfig& config) {
  constexpr std::uint32_t COUNT_BITS = 0xFFFFF;
  const bool captures = config.operation != Operation::generation;
  const Sample total = captures ? config.depth / SAMPLES_PER_WORD : 0;
  const Sample end = total + config.gen_len / SAMPLES_PER_WORD;
  // One more than the words after the trigger: 900,000 samples give 225,001, and a generation
  // gives 1.
  const Sample post = (captures ? config.post_trigger_samples() / SAMPLES_PER_WORD : 0) + 1;
  const auto directions = effective_directions(config);
  append_24_bits(frame, total);
  // The mask keeps a large count from spilling into the channel bits. Below, 225,001 (0x36EE9)
  // with four inputs becomes 0xF36EE9.
  append_24_bits(frame, (end & COUNT_BITS) | channels_with(directions, Direction::open_drain) << 20);
  append_24_bits(frame, (post & COUNT_BITS) | channels_with(directions, Direction::input) << 20);
}

void append_pulls(Bytes& frame, const NxConfig& config) {
  constexpr std::uint8_t ALL = 0x0F;
  const std::uint8_t no_pull = channels_with(config.pulls, Pull::none);
  const std::uint8_t not_pulled_down = ALL ^ channels_with(config.pulls, Pull::down);
  // A channel's bit is clear only if it is an input without a pull. With channels 0 and 1 as
  // outputs and the others as unpulled inputs, this is 0x3.
  const std::uint8_t driven = ALL ^ (no_pull & channels_with(effective_directions(config), Direction::input));
  frame.push_back(no_pull << 4);
  frame.push_back(not_pulled_down);
  frame.push_back(driven << 4 | not_pulled_down);
}

/// The setting of the regulator that supplies the outputs. It has one for each logic level on offer.
std::uint8_t output_level_code(int millivolts) {
  constexpr std::uint8_t CODE_OF_3300_MV = 70;
  constexpr std::pair<int, std::uint8_t> CODES[] = {{1800, 30}, {2800, 44}, {3600, 79}, {5000, 114}};
  for (const auto& [level, code] : CODES) {
    if (level == millivolts) return code;
  }
  // Levels without a code of their own land here too, such as 1600 after clamping.
  return CODE_OF_3300_MV;
}

void append_levels(Bytes& frame, const NxConfig& config) {
  constexpr double FULL_SCALE_VOLTS = 3.24;
  const int millivolts = config.model->model_id == "nx25" ? 3300 : std::clamp<int>(config.threshold_mv, 1600, 5000);
  // The threshold is half the logic level: 3300 mV gives 1.65 V, and 1.65 * 255 / 3.24 is sent as
  // 129.
  const double threshold_volts = millivolts / 1000.0 * 0.5;
  frame.push_back(saturate_cast<std::uint8_t>(threshold_volts * 255 / FULL_SCALE_VOLTS));
  frame.push_back(output_level_code(millivolts));
}

/// Only a capture has a `program`.
Result<Bytes> encode_frame(const NxConfig& config, FrameFlags flags, const stagetrig::TrigProgram* program) {
  const bool captures = program != nullptr;
  const auto steps = captures ? std::span(program->words) : std::span<const std::uint64_t>();
  const std::uint16_t divider = TRY(clock_divider(config.rate));
  // Sent as one more than the program's value, so 392 goes out as 393; it is 0 when there is no
  // program.
  const std::uint16_t trigger_divider = captures ? saturate_cast<std::uint16_t>(program->clk_div + 1) : 0;
  const auto [pair01, pair23] = config.diff_pairs();

  Bytes frame{CONFIGURATION_FRAME};
  // Bit 0 says that the divider is in use, so a capture at the undivided rate without pairs has
  // just bit 3, 0x08.
  frame.push_back(bit(0, config.rate != UNDIVIDED_RATE) | bit(3, captures) | bit(6, pair01) | bit(7, pair23));
  append_le(frame, divider, trigger_divider);
  append_lengths_and_directions(frame, config);
  frame.push_back(0);
  frame.push_back(steps.size());
  append_pulls(frame, config);
  append_levels(frame, config);
  append_le(frame, FIXED_BYTE, flags.x, flags.y);

  // Without steps the frame ends at its flags, 25 bytes long.
  if (!steps.empty()) frame.push_back(TRIGGER_PROGRAM);
  // Every field of an NX's step word lies below bit 32.
  for (const std::uint64_t step : steps) append_le(frame, static_cast<std::uint32_t>(step));
  return frame;
}

}  // namespace

void NxConfig::fit_to_memory(Sample capture, Sample pattern) {
  const Sample memory = model->memory_depth;
  // The capture gets at least two words, so a wish for 5 samples becomes 8.
  depth = whole_words(std::clamp(capture, 2 * SAMPLES_PER_WORD, memory));
  gen_len = 0;
  if (operation == Operation::capture) return;

  // In a mixed run the pattern gets what the capture leaves, and is never longer than the capture:
  // 800,000 of 1,000,000 leave 200,000.
  const Sample room = operation == Operation::mixed ? std::min(memory - depth, depth) : memory;
  gen_len = whole_words(std::max(std::min(pattern, room), SAMPLES_PER_WORD));
  // The pattern's minimum of one word may not have fitted. With a capture that fills 1,000,000
  // samples the room is 0, the pattern still gets 4, and the capture gives them up.
  if (operation == Operation::mixed) depth = std::min(depth, memory - gen_len);
}

std::array<bool, 2> NxConfig::diff_pairs() const {
  // The second pair needs a model that offers two; a model that offers one can only have the
  // first.
  const std::size_t offered = caps_for_model(*model).differential_pairs.size();
  return {pairs[0] && offered >= 1, pairs[1] && offered >= 2};
}

Sample NxConfig::pre_trigger_samples() const {
  // The minimum comes after the rounding, so a share of 3 samples, rounded to 0, still yields one
  // word.
  return std::max(whole_words(WindowSize::of(depth, pretrigger, trigger.is_effective()).pre), SAMPLES_PER_WORD);
}

Result<Bytes> encode_nx_config(const NxConfig& config, FrameFlags flags) {
  return encode_frame(config, flags, nullptr);
}

Result<Bytes> encode_nx_capture_config(const NxConfig& config, const stagetrig::TrigProgram& program) {
  // Checked before encoding, because the frame states the number of steps in a single byte.
  TRY(stagetrig::require_room(program, stagetrig::NX_PROFILE));
  return encode_frame(config, {1, config.operation == Operation::mixed}, &program);
}

Bytes encode_nx_idle_config(const DeviceModel& model, FrameFlags flags) {
  // `value` relies on the model's top rate being one that `clock_divider` accepts.
  return encode_nx_config({.model = &model, .depth = model.memory_depth, .rate = model.max_sample_rate}, flags).value();
}

}  // namespace korvane::nx
