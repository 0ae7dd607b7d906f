#pragma once

#include "simulators/fpga.h"
#include "simulators/host.h"
#include "simulators/serial_bus.h"

namespace korvane {

/// The records that a DM70 makes of a signal. The trigger bit is set from the position `trigger` on.
SimulatedStream::Producer dm70_records(KnownSignal signal, Sample trigger);

/// It runs on a thread of its own. The bus must outlive it.
class SimulatedDm70 {
 public:
  SimulatedDm70(const SerialBus& bus, std::string serial);

  struct State : SimulatedFpga {
    State() : SimulatedFpga(DM70_STEPS) { leaves_out_empty_engines = true; }

    /// The device answers nothing until it has been rebooted this often.
    int reboots_needed = 0;
    Path device_file;  ///< Empty while it is not on the bus.

    Bytes word;                             ///< As far as it has come.
    std::optional<SimulatedStream> stream;  ///< While it is switched on.
  };

  /// For a test to steer the device and look into it. The device waits while the result lives.
  auto state() { return state_.lock(); }

  /// As after a loss of power, with no fault of the stream left. Returns once its new port is there.
  void plug_in_again();

  const std::string serial;
  Cable cable;

 private:
  void run(const SerialBus& bus, const std::stop_token& stop);
  void serve(const SimulatedPort& port);
  /// Returns the answer.
  Bytes execute(State& state, std::uint32_t word);

  Locked<State> state_;
  std::jthread thread_;
};

}  // namespace korvane
