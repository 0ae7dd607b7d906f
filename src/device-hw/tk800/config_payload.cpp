/*
 * Writes the device configuration out as bytes, little-endian, with the order of the append calls
 * as the layout. The full form and the generator's shorter one share append_banks and
 * append_generator, so a change to either helper alters both. The log takes its trigger bytes from
 * the same function as the payload.
 */
#include "device-hw/tk800/config_payload.h"

#include <fmt/format.h>

#include "core/log.h"
#include "device-hw/tk800/link.h"

namespace korvane::tk800 {
namespace {

// Every block begins with the version of its layout.
constexpr std::uint8_t VERSION_1 = 1;
constexpr std::uint8_t VERSION_2 = 2;
constexpr std::uint8_t VERSION_3 = 3;
constexpr std::uint8_t RESERVED = 0;
constexpr std::uint16_t RESERVED_WORD = 1000;
constexpr std::uint32_t END_MARKER = 0xAABB'CCDD;

// 23 bytes a bank: version, two 16-bit voltages, then a byte per channel for nine pulls and nine
// drives.
void append_banks(Bytes& out, const Tk800GroupConfig& group) {
  for (const Tk800BankConfig& bank : group.banks) {
    append_le(out, VERSION_1, bank.threshold, bank.level, bank.pull, bank.drive);
  }
}

// Both slots' step engines come first, then both fast engines, and last which of them run.
// Settings of an engine that is not in use are written all the same, so the block is always 43
// bytes.
Bytes trigger_block(const Tk800GroupConfig& group) {
  Bytes out{VERSION_2};
  for (const auto& [stage, fast, fast_used] : group.slots) {
    // The number of steps has one byte, so it can be 255 at most.
    append_le(out, VERSION_1, stage.clock_hz, static_cast<std::uint8_t>(stage.words.size()));
  }
  for (const auto& [stage, fast, fast_used] : group.slots) {
    append_le(out, VERSION_1, fast.ext_enable, fast.ext_rising, fast.skip_change, fast.skip_level);
    append_le(out, fast.mask, fast.level);
  }
  append_le(out, group.slots[0].fast_used, group.slots[1].fast_used, group.order, RESERVED);
  return out;
}

void append_generator(Bytes& out, const Tk800GroupConfig& group) {
  append_le(out, VERSION_2, RESERVED, group.generate_on_trigger, group.load_mode, group.idle_levels);
  // Both banks' flags come before both clocks. A bank without a clock output still takes its eight
  // bytes, as 0.
  for (const Tk800BankConfig& bank : group.banks) append_le(out, bank.gen_clock.has_value());
  for (const Tk800BankConfig& bank : group.banks) append_le(out, bank.gen_clock.value_or(0));
}

std::string describe(char letter, const TrigSlot& slot) {
  const auto& [stage, fast, fast_used] = slot;
  if (!fast_used) return fmt::format("{}=stg steps={} clk={}", letter, stage.words.size(), stage.clock_hz);
  return fmt::format("{}=fast mask=0x{:05X} level=0x{:05X} skip_change={:d} skip_level={:d} ext={:d}/{:d}", letter,
                     fast.mask, fast.level, fast.skip_change, fast.skip_level, fast.ext_enable, fast.ext_rising);
}

}  // namespace

// A group takes 120 bytes and the rest 35, so one group makes 155 bytes and three make 395.
Bytes encode_tk800_config(const Tk800DeviceConfig& config) {
  Bytes out{VERSION_2};
  for (const Tk800GroupConfig& group : config.groups) {
    append_le(out, VERSION_2);
    append_banks(out, group);
    append_le(out, group.clock_bank, group.clock_edge, group.master);
    append(out, trigger_block(group));
    append_generator(out, group);
    append_le(out, RESERVED);
  }
  const ExtTrigger ext = config.ext_trigger.value_or(ExtTrigger{.rising = true, .fifty_ohm = false});
  append_le(out, VERSION_3, config.sample_rate, config.samples, config.post_trigger, RESERVED, RESERVED);
  // The third flag is inverted: it is 1 when there is no external trigger, and the other two then
  // hold the defaults from above.
  append_le(out, VERSION_1, ext.fifty_ohm, ext.rising, !config.ext_trigger, RESERVED_WORD, RESERVED, END_MARKER);
  return out;
}

// Here the generator's block precedes the banks, the reverse of the full configuration, and no
// version or marker surrounds the groups.
Bytes encode_generator_settings(const Tk800DeviceConfig& config) {
  Bytes out;
  for (const Tk800GroupConfig& group : config.groups) {
    append_generator(out, group);
    append_banks(out, group);
  }
  return out;
}

void log_tk800_config(const Tk800DeviceConfig& config) {
  // These tables are indexed by clock_bank and by the enums' values, so their entries must stay in
  // that order. The inputs are counted from 1 within the group.
  constexpr std::array CLOCK_INPUTS = {"Ch9", "Ch18"};
  constexpr std::array EDGES = {"Disable", "Rising", "Falling", "Dual"};
  constexpr std::array ORDERS = {"AOrB", "AThenB", "BThenA", "AAndB"};
  for (std::size_t index = 0; index < config.groups.size(); ++index) {
    const Tk800GroupConfig& group = config.groups[index];
    if (group.clock_edge != ClockEdge::disable) {
      log_line("tk800 grp{}: state mode, clock on {} {}, master={}", index, CLOCK_INPUTS[group.clock_bank],
               EDGES[std::to_underlying(group.clock_edge)], group.master);
    }
    log_line("tk800 trig grp{}: order={} {} {}", index, ORDERS[std::to_underlying(group.order)],
             describe('A', group.slots[0]), describe('B', group.slots[1]));
    if (tk800_trig_debug()) log_line("tk800 trig grp{}: blob {:02X}", index, fmt::join(trigger_block(group), ""));
  }
}

}  // namespace korvane::tk800
