#pragma once

#include "simulators/d3xx_bus.h"
#include "simulators/fpga.h"

namespace korvane {

/// The records that an RV60 makes of a signal. The trigger bit is set from the position `trigger` on.
SimulatedStream::Producer rv60_records(KnownSignal signal, Sample trigger);

class SimulatedRv60 final : public SimulatedFt601 {
 public:
  explicit SimulatedRv60(std::string serial) : SimulatedFt601(std::move(serial), "Korvane RV60") {}

  struct State : SimulatedFpga {
    State() : SimulatedFpga(NINE_CHANNEL_STEPS) {}

    std::uint8_t hardware_version = 2;
    std::array<bool, 4> memory_bank_ok{true, true, true, true};
    std::uint8_t reported_units = 0;  ///< How many times 4 MiB the status says are waiting.

    std::optional<SimulatedStream> stream;  ///< From the trigger until the acquisition is stopped.
    std::uint64_t shifted_status = 0;
    int clock_edges = 0;  ///< Since the status word began.
    bool clock_level = false;
  };

  /// For a test to steer the device and look into it. The device waits while the result lives.
  auto state() { return state_.lock(); }

  void write(ByteView bytes) override;
  Bytes read(std::size_t most) override;
  bool read_gpio0() override;
  void write_gpio1(bool level) override;

  /// As after a loss of power, with no fault left.
  void plug_in_again();

 private:
  Locked<State> state_;
};

}  // namespace korvane
