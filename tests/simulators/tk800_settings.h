// What a simulated TK800 has been told. A payload that is not laid out as the controller expects fails the test.
#pragma once

#include <array>

#include "core/bytes.h"
#include "simulators/trigger_engine.h"

namespace korvane {

struct Tk800Settings {
  struct Bank {
    std::uint16_t threshold = 0;
    std::uint16_t level = 0;
    std::array<std::uint8_t, 9> pull{};
    std::array<std::uint8_t, 9> drive{};
  };

  struct Engine {
    bool fast = false;
    std::uint32_t clock_hz = 0;
    std::uint8_t step_count = 0;
    std::array<std::uint64_t, 256> steps{};
    bool external = false;
    bool external_rising = false;
    bool any_change = false;
    std::uint32_t ignored = 0;
    std::uint32_t levels = 0;
  };

  struct Group {
    std::array<Bank, 2> banks;
    std::array<Engine, 2> engines;
    std::uint8_t order = 0;
    bool master = false;
    std::uint8_t clock_bank = 0;
    std::uint8_t clock_edges = 0;  ///< Bit 0 for rising ones, bit 1 for falling ones.
    bool generate_on_trigger = false;
    bool load_mode = false;
    std::uint32_t idle_levels = 0;
    std::array<std::optional<std::uint64_t>, 2> clock_outputs;
  };

  explicit Tk800Settings(std::size_t group_count) : groups(group_count) {}

  void take_configuration(ByteView payload);
  void take_generator_settings(ByteView payload);
  void take_trigger_step(ByteView payload);

  /// The first group has the highest channels.
  Channel first_channel(std::size_t group) const { return 18 * (groups.size() - 1 - group); }

  /// What the device samples: in state mode, the levels at its clock's edges.
  KnownSignal sampled(const KnownSignal& inputs) const;
  /// The trigger is enabled once the samples before it have been taken.
  std::optional<Sample> trigger_in(const KnownSignal& signal) const;

  std::vector<Group> groups;
  std::uint32_t sample_rate = 0;
  Sample samples = 0;
  Sample post_trigger = 0;
  bool external_fifty_ohm = false;

 private:
  EngineProgram program_of(int engine) const;
};

}  // namespace korvane
