#pragma once

#include "simulators/d2xx_bus.h"
#include "simulators/stream.h"
#include "simulators/trigger_engine.h"

namespace korvane {

/// An NX's memory, after a capture of `depth` samples from the position `first` on that begins at the byte `origin`.
Bytes nx_memory(const KnownSignal& signal, Sample first, Sample depth, std::size_t origin);

class SimulatedNx final : public SimulatedFifoBridge {
 public:
  explicit SimulatedNx(std::string serial) : SimulatedFifoBridge(std::move(serial), "Korvane bridge") {}

  enum class Playing { no, once, looped };

  struct State {
    // What a test sets.
    KnownSignal signal;
    StreamFaults faults;  ///< Of the memory on its way to the host.
    /// How far the capture has got when its trigger is enabled. Every capture plays the signal from its start.
    Sample trigger_enabled_at = 1000;
    /// Sent at the trigger in place of the trigger word and the end-of-capture marker.
    std::optional<Bytes> false_announcement;
    bool in_bootloader = false;
    bool application_works = true;
    bool application_answers = true;  ///< Its version requests, once it runs.
    int ignored_version_requests = 0;
    std::uint16_t firmware_mark = 0x1288;

    // What the host has done.
    std::vector<Bytes> commands;  ///< Without the pattern's data.
    Bytes frame;                  ///< The last one.
    Bytes capture_frame;          ///< The last one that had its capture bit.
    bool acquiring = false;
    std::optional<Sample> trigger_position;  ///< Of the last capture, if its trigger ever fires.
    Sample first_position = 0;               ///< Of its first sample.
    Bytes pattern;                           ///< A byte per sample.
    Playing playing = Playing::no;

    std::size_t pattern_bytes_left = 0;
    Bytes memory;
    std::optional<SimulatedStream> readout;
    Bytes sent;
  };

  /// For a test to steer the device and look into it. The device waits while the result lives.
  auto state() { return state_.lock(); }

  void write(ByteView bytes) override;
  Bytes take_sent(bool drained) override;
  std::uint16_t read_eeprom(std::size_t word) override { return word == 32 ? state()->firmware_mark : 0xFFFF; }

  /// With no fault of the capture left.
  void plug_in_again();

 private:
  void execute(State& state, ByteView command);
  void control(State& state, std::uint8_t argument);

  Locked<State> state_;
};

}  // namespace korvane
