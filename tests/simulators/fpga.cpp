/*
 * Carries out 32-bit command words, with the command in the top byte and its value in the other 24
 * bits. Each word is logged and stored in its register before it takes effect, so that later steps
 * can read the whole setup from `registers`. The trigger is not played out over time: enabling it
 * works out at once where it fires, from the signal, the tables and the registers.
 */
#include "simulators/fpga.h"

namespace korvane {
namespace {

// The two dividers must stay adjacent, since `engine_program` adds the engine's number to
// `divider_a`.
enum Command {
  mode = 1,
  rate = 3,
  sizes = 5,
  table,
  divider_a,
  divider_b,
  acquisition,
  flash_bus,
  flash_byte,
  restart
};

constexpr Channel STATE_CLOCK_CHANNEL = 8;

std::uint32_t field(std::uint32_t value, int position, int width = 1) { return value >> position & ((1 << width) - 1); }

}  // namespace

SimulatedFpga::SimulatedFpga(const StepWordFormat& step_format) : step_format_(step_format) {
  flash.load(SimulatedFlash::BOOT_BLOCK_ADDRESS, SimulatedFlash::BOOT_BLOCK);
}

void SimulatedFpga::execute(std::uint32_t word) {
  const std::uint32_t command = word >> 24;
  const std::uint32_t value = field(word, 0, 24);
  words.push_back(word);
  // A command above 15 throws here. One without a case below is only recorded.
  registers.at(command) = value;
  if (command == table) write_trigger_table(value);
  if (command == acquisition) control_acquisition(value);
  if (command == flash_bus) control_flash_bus(value);
  if (command == flash_byte && host_has_flash) flash_answer = flash.exchange(value);
  if (command == restart) reboot();
}

KnownSignal SimulatedFpga::sampled_signal() const {
  const bool on_rising = field(registers[mode], 2) != 0;
  const bool on_falling = field(registers[mode], 3) != 0;
  return on_rising || on_falling ? signal.clocked_by(STATE_CLOCK_CHANNEL, on_rising, on_falling) : signal;
}

void SimulatedFpga::write_trigger_table(std::uint32_t value) {
  for (const int engine : {0, 1}) {
    // Bits 0 to 10 are the address, 11 to 18 the byte, and 19 and 20 choose the engines, possibly
    // both. The value 0x83805 writes 7 to address 5 of engine 0.
    if (field(value, 19 + engine) != 0) tables_[engine][field(value, 0, 11)] = field(value, 11, 8);
  }
}

void SimulatedFpga::control_acquisition(std::uint32_t value) {
  // Looks at `acquiring` before it is overwritten: the trigger can be enabled only in an
  // acquisition that already runs, so the host sends 1 and then 3.
  const bool enables_trigger = acquiring && value == 3;
  acquiring = field(value, 0) != 0;
  if (enables_trigger) trigger_position = run_engines();
  triggered = enables_trigger && trigger_position;
}

std::optional<Sample> SimulatedFpga::run_engines() const {
  const EngineProgram a = engine_program(0);
  const EngineProgram b = engine_program(1);
  if (leaves_out_empty_engines && (a.empty() || b.empty())) {
    return find_trigger(signal, a.empty() ? b : a, trigger_enabled_at);
  }
  // A host waits only so long for its status, and a copy of the signal takes time.
  const unsigned sequence = field(registers[mode], 6, 2);
  if (field(registers[mode], 2, 2) == 0) return find_trigger(signal, a, b, sequence, trigger_enabled_at);
  return find_trigger(sampled_signal(), a, b, sequence, trigger_enabled_at);
}

void SimulatedFpga::control_flash_bus(std::uint32_t value) {
  // Bit 1 holds the bus, and only the exact value 2 selects the chip. Thus 3 ends a command but
  // keeps the bus.
  host_has_flash = field(value, 1) != 0;
  if (value == 2) {
    flash.select();
  } else {
    flash.deselect();
  }
}

void SimulatedFpga::reboot() {
  ++reboots;
  control_acquisition(0);
  const std::uint8_t first_byte = flash.read(0, 1)[0];
  // The version stays as it was while the host holds the flash, or when the first byte is erased
  // and reads 0xFF.
  if (first_byte < 16 && !host_has_flash) firmware_version = first_byte;
}

EngineProgram SimulatedFpga::engine_program(int engine) const {
  if (field(registers[mode], 8 + engine) != 0) return external_trigger(field(registers[mode], 10 + engine) != 0);
  std::vector<std::uint64_t> steps;
  // The size has 8 bits, so at most 255 steps or 2040 bytes are read, which fits the table.
  for (std::size_t step = 0; step < field(registers[sizes], 8 * engine, 8); ++step) {
    steps.push_back(load_le<std::uint64_t>(&tables_[engine][8 * step]));
  }
  // The engines run on a 125 MHz clock. The samples come at twice that rate, or at a fraction of it.
  const double samples_per_clock = registers[rate] == 0 ? 2 : registers[rate] == 1 ? 1 : 1.0 / (registers[rate] + 1);
  return decode_steps(steps, step_format_, samples_per_clock * (registers[divider_a + engine] + 1));
}

}  // namespace korvane
