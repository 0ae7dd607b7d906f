#pragma once

#include <array>

#include "simulators/flash.h"
#include "simulators/stream.h"
#include "simulators/trigger_engine.h"

namespace korvane {

/// What an RV60 and a DM70 have in common: the registers behind their command words, two trigger engines, and the
/// configuration flash. Its device's lock guards it.
struct SimulatedFpga {
  explicit SimulatedFpga(const StepWordFormat& step_format);

  /// Carries out one command word.
  void execute(std::uint32_t word);

  /// What the registers make of the inputs: in state mode, their levels at the clock's edges.
  KnownSignal sampled_signal() const;

  // What a test sets.
  KnownSignal signal;
  StreamFaults faults;
  /// How far the acquisition has got when its trigger is enabled. Every acquisition plays the signal from its start.
  Sample trigger_enabled_at = 1000;
  bool clock_locked = true;
  /// A reboot takes the flash's first byte for the version, if it is below 16.
  std::uint8_t firmware_version = 5;
  SimulatedFlash flash;

  // What the host has done.
  std::vector<std::uint32_t> words;           ///< Every command word, in order.
  std::array<std::uint32_t, 16> registers{};  ///< The last value of each command.
  bool acquiring = false;
  std::optional<Sample> trigger_position;  ///< Of the last acquisition whose trigger was enabled, if it ever fires.
  bool triggered = false;
  bool host_has_flash = false;
  std::uint8_t flash_answer = 0;
  int reboots = 0;

 protected:
  /// Otherwise an engine without steps counts as fired.
  bool leaves_out_empty_engines = false;

 private:
  void write_trigger_table(std::uint32_t value);
  void control_acquisition(std::uint32_t value);
  std::optional<Sample> run_engines() const;
  void control_flash_bus(std::uint32_t value);
  void reboot();
  EngineProgram engine_program(int engine) const;

  StepWordFormat step_format_;
  std::array<std::array<std::uint8_t, 2048>, 2> tables_{};
};

}  // namespace korvane
