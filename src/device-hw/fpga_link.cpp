#include "device-hw/fpga_link.h"

#include <algorithm>

#include "device-hw/capture_window.h"

namespace korvane {
namespace {

/// A byte is written by setting a table's strobe, bit 19 or 20, and clearing it again. The byte is in bits 11 to 18,
/// and its address in the table below.
Result<void> upload_trigger_table(FpgaLink& link, unsigned table, const std::vector<std::uint64_t>& words) {
  const std::uint32_t strobe = (table + 1) << 19;
  for (std::uint32_t address = 0; address < words.size() * 8; ++address) {
    const auto byte = static_cast<std::uint8_t>(words[address / 8] >> (address % 8 * 8));
    const std::uint32_t value = std::uint32_t{byte} << 11 | address;
    TRY(link.send_command(FpgaCommand::trigger_table, value | strobe));
    TRY(link.send_command(FpgaCommand::trigger_table, value));
  }
  return {};
}

}  // namespace

Result<std::uint32_t> fpga_rate_divider(std::uint32_t sample_rate) {
  constexpr std::uint32_t BASE_CLOCK_HZ = 125'000'000;
  constexpr std::uint32_t LOWEST_RATE = 486'382;
  if (sample_rate == 2 * BASE_CLOCK_HZ) return 0;
  if (sample_rate == BASE_CLOCK_HZ) return 1;
  if (sample_rate >= LOWEST_RATE && BASE_CLOCK_HZ % sample_rate == 0) return BASE_CLOCK_HZ / sample_rate - 1;
  return fail("unsupported sample rate {} Hz", sample_rate);
}

std::uint8_t fpga_threshold_code(std::uint16_t millivolts) {
  constexpr float FULL_SCALE_VOLTS = 3.3F;
  const float level = static_cast<float>(millivolts) / 1000;
  // The converter's output that sets this level through the input's resistor network.
  const float volts = ((level - 0.5F) / -80600 + 0.000054945056F) * 70600 + 0.5F;
  return static_cast<std::uint8_t>(
      std::min(std::clamp(volts, 0.0F, FULL_SCALE_VOLTS) * 255 / FULL_SCALE_VOLTS, 255.0F));
}

std::uint8_t fpga_pretrigger_code(float position, bool has_trigger) {
  return has_trigger ? static_cast<std::uint8_t>(pretrigger_share(position) * 255) : 0;
}

Result<void> upload_fpga_triggers(FpgaLink& link, const stagetrig::TrigProgram& a, const stagetrig::TrigProgram& b,
                                  std::uint8_t pretrigger_code) {
  TRY(upload_trigger_table(link, 0, a.words));
  TRY(upload_trigger_table(link, 1, b.words));
  TRY(link.send_command(FpgaCommand::trigger_sizes, a.words.size() | b.words.size() << 8 | pretrigger_code << 16));
  TRY(link.send_command(FpgaCommand::trigger_a_divider, a.clk_div));
  return link.send_command(FpgaCommand::trigger_b_divider, b.clk_div);
}

}  // namespace korvane
