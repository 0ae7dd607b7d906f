#include "device-hw/tk800/chunk_encoding.h"

#include <tuple>
#include <utility>

namespace korvane::tk800 {
namespace {

using oci::OciStepKind;

// A command has its kind in bits 30 and 31, and a loop marker in bits 28 and 29. Below them a loop end has its count
// of repeats, and a step has its count in bits 0 to 8, whether that is scaled in bit 9, and then its levels.
constexpr int KIND_SHIFT = 30;
constexpr int MARKER_SHIFT = 28;
constexpr int LEVELS_SHIFT = 10;
constexpr int SCALED_SHIFT = 9;

// A command travels a byte at a time, in words that say which byte of which step they carry.
constexpr int ADDRESS_SHIFT = 16;
constexpr int BYTE_INDEX_SHIFT = 14;

std::uint32_t low_bits(auto value, int count) { return static_cast<std::uint32_t>(value) & ((1U << count) - 1); }

std::uint32_t operand_of(const oci::OciStep& step, std::size_t first_channel) {
  if (step.kind == OciStepKind::loop_end) return low_bits(step.repeat, MARKER_SHIFT);
  if (step.kind != OciStepKind::step) return 0;
  const std::uint32_t levels = low_bits(step.levels >> first_channel, GROUP_CHANNELS);
  return levels << LEVELS_SHIFT | std::uint32_t{step.scaled} << SCALED_SHIFT | low_bits(step.count, SCALED_SHIFT);
}

std::pair<Pull, Drive> circuit_of(oci::IoType type) {
  switch (type) {
    case oci::IoType::push_pull:
      return {Pull::down, Drive::push_pull};
    case oci::IoType::open_drain_no_pull:
      return {Pull::none, Drive::open_drain};
    case oci::IoType::open_drain_pull_up:
      return {Pull::up, Drive::open_drain};
    case oci::IoType::floating:
      return {Pull::down, Drive::off};
  }
  std::unreachable();
}

}  // namespace

Bytes encode_tk800_chunk(const oci::OciSteps& steps, std::size_t first_channel) {
  Bytes words;
  std::uint32_t address = 0;
  // The device numbers the loops that are open, which are fewer than the script's when some were unrolled.
  std::uint32_t open_loops = 0;
  for (const oci::OciStep& step : steps) {
    const std::uint32_t kind = std::to_underlying(step.kind);
    const std::uint32_t marker = step.loop_level == oci::NO_LOOP ? oci::NO_LOOP : open_loops++;
    if (step.kind == OciStepKind::loop_end) --open_loops;
    const std::uint32_t command = kind << KIND_SHIFT | marker << MARKER_SHIFT | operand_of(step, first_channel);
    for (std::uint32_t index = 0; index < sizeof command; ++index) {
      append_le(words, address << ADDRESS_SHIFT | index << BYTE_INDEX_SHIFT | low_bits(command >> (8 * index), 8));
    }
    ++address;
  }
  return words;
}

void set_outputs(Tk800DeviceConfig& config, const oci::OciChunk& chunk) {
  for (std::size_t channel = 0; channel < config.channel_count(); ++channel) {
    Tk800BankConfig& bank = config.bank_of(channel);
    const std::size_t place = channel % BANK_CHANNELS;
    std::tie(bank.pull[place], bank.drive[place]) = circuit_of(chunk.io_types[channel]);
    // A bank has one voltage: that of its last channel that the script did not leave at the default, the highest.
    if (place == 0 || chunk.out_mv[channel] != oci::OciConfig{}.max_out_mv) bank.level = chunk.out_mv[channel];
    bank.gen_clock = chunk.clock_outputs[channel / BANK_CHANNELS];
  }
  for (std::size_t channel = 0; channel < config.channel_count(); channel += GROUP_CHANNELS) {
    config.group_of(channel).idle_levels = low_bits(chunk.idle_levels >> channel, GROUP_CHANNELS);
  }
}

}  // namespace korvane::tk800
