#pragma once

#include "simulators/d2xx_bus.h"
#include "simulators/i2c_expander.h"
#include "simulators/stream.h"
#include "simulators/trigger_engine.h"

namespace korvane {

/// The words that an RV40 makes of a signal. The trigger bit is set from the position `trigger` on.
SimulatedStream::Producer rv40_words(KnownSignal signal, Sample trigger);

class SimulatedRv40 final : public SimulatedFifoBridge {
 public:
  explicit SimulatedRv40(std::string serial) : SimulatedFifoBridge(std::move(serial), "Korvane RV40") {}

  struct State {
    // What a test sets.
    KnownSignal signal;
    StreamFaults faults;
    /// How far the acquisition has got when its trigger is enabled. Every acquisition plays the signal from its start.
    Sample trigger_enabled_at = 1000;
    bool revision_b = false;
    bool rail_works = true;
    bool pll_works = true;
    std::optional<std::uint8_t> version = 0x2A;  ///< None for a device that does not tell it.
    SimulatedExpander power_expander{0x38};
    SimulatedExpander industrial_expander{0x39};

    // What the host has done.
    Bytes commands;  ///< Every byte written, but for the requests for data.
    Bytes frame = Bytes(16);
    std::array<std::vector<std::uint64_t>, 2> programs;
    bool acquiring = false;
    std::optional<Sample> trigger_position;  ///< Of the last acquisition, if its trigger ever fires.

    std::uint8_t cbus = 0;
    std::uint8_t port_outputs = 0xFF;
    std::optional<SimulatedStream> stream;
    Bytes sent;

    bool powered() const;
    bool locked() const { return powered() && pll_works; }
  };

  /// For a test to steer the device and look into it. The device waits while the result lives.
  auto state() { return state_.lock(); }

  void write(ByteView bytes) override;
  Bytes take_sent(bool /*drained*/) override { return std::exchange(state()->sent, {}); }
  void drive_cbus(std::uint8_t bits) override;
  std::uint8_t read_cbus() override;

  /// With no fault of the stream left.
  void plug_in_again();

 private:
  void execute(State& state, ByteView command);

  Locked<State> state_;
};

}  // namespace korvane
