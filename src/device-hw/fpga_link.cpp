/*
 * Encodes sample rates, thresholds and trigger programs into command values for the FPGA, and
 * sends the trigger ones over a link. Trigger tables are written byte by byte, with address, data
 * and strobes packed into one value. An upload fills both tables first, then sends their sizes and
 * clock dividers, and stops at the first command that fails.
 */
#include "device-hw/fpga_link.h"

#include <algorithm>

#include "device-hw/capture_window.h"

namespace korvane {
namespace {

// A byte is written to a trigger table by setting the table's strobe, and clearing it again.
constexpr std::uint32_t STROBE_A = 1 << 19;
constexpr std::uint32_t STROBE_B = 1 << 20;

// The address takes bits 0 to 10, enough for 256 words of 8 bytes, and the data bits 11 to 18,
// just below the strobes.
constexpr std::uint32_t table_byte(std::uint32_t address, std::uint8_t byte) { return byte << 11 | address; }

Result<void> upload_trigger_table(FpgaLink& link, std::uint32_t strobe, const std::vector<std::uint64_t>& words) {
  for (std::uint32_t address = 0; address < words.size() * 8; ++address) {
    // Lowest byte first. If word 1 is 0xAB00, address 9 picks 0xAB, which gives the value 0x55809,
    // or 0xD5809 with strobe A.
    const auto byte = static_cast<std::uint8_t>(words[address / 8] >> (address % 8 * 8));
    const std::uint32_t value = table_byte(address, byte);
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
  // The formula below would give 0 here, which already stands for the doubled rate. So 125 MHz and
  // 62.5 MHz both yield 1.
  if (sample_rate == BASE_CLOCK_HZ) return 1;
  if (sample_rate >= LOWEST_RATE && BASE_CLOCK_HZ % sample_rate == 0) return BASE_CLOCK_HZ / sample_rate - 1;
  return fail("unsupported sample rate {} Hz", sample_rate);
}

std::uint8_t fpga_threshold_code(std::uint16_t millivolts) {
  constexpr float FULL_SCALE_VOLTS = 3.3F;
  // The code falls as the level rises. 3300 mV gives about 1.93 V, hence 148; 0 mV exceeds the
  // full scale and is clamped to 255.
  const float level = static_cast<float>(millivolts) / 1000;
  // The converter's output that sets this level through the input's resistor network.
  const float volts = ((level - 0.5F) / -80600 + 0.000054945056F) * 70600 + 0.5F;
  return static_cast<std::uint8_t>(
      std::min(std::clamp(volts, 0.0F, FULL_SCALE_VOLTS) * 255 / FULL_SCALE_VOLTS, 255.0F));
}

std::uint8_t fpga_pretrigger_code(float position, bool has_trigger) {
  return has_trigger ? static_cast<std::uint8_t>(pretrigger_share(position) * 255) : 0;
}

Result<void> clear_fpga_trigger_tables(FpgaLink& link) {
  constexpr std::uint32_t ENTRIES = 256;
  constexpr std::uint32_t LEVEL_FLAG_BYTE = 3;
  constexpr std::uint8_t LEVEL_FLAG = 0x80;
  std::vector<std::uint32_t> values;
  values.reserve(ENTRIES + 1);
  for (std::uint32_t entry = 0; entry < ENTRIES; ++entry) {
    // Both strobes are set, so one value serves both tables. The last address is 255 * 8 + 3 =
    // 2043.
    values.push_back(table_byte(entry * 8 + LEVEL_FLAG_BYTE, LEVEL_FLAG) | STROBE_A | STROBE_B);
  }
  // Leaves both strobes cleared at the end of the batch.
  values.push_back(0);
  return link.send_command_batch(FpgaCommand::trigger_table, values);
}

Result<void> upload_fpga_triggers(FpgaLink& link, const stagetrig::TrigProgram& a, const stagetrig::TrigProgram& b,
                                  std::uint8_t pretrigger_code) {
  TRY(upload_trigger_table(link, STROBE_A, a.words));
  TRY(upload_trigger_table(link, STROBE_B, b.words));
  // Each field has 8 bits, so a count must stay below 256 or it runs into the next. Counts 3 and 1
  // with code 127 make 0x7F0103.
  TRY(link.send_command(FpgaCommand::trigger_sizes, a.words.size() | b.words.size() << 8 | pretrigger_code << 16));
  TRY(link.send_command(FpgaCommand::trigger_a_divider, a.clk_div));
  return link.send_command(FpgaCommand::trigger_b_divider, b.clk_div);
}

}  // namespace korvane
