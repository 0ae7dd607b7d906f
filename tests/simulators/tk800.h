#pragma once

#include <deque>

#include "simulators/d3xx_bus.h"
#include "simulators/stream.h"
#include "simulators/tk800_files.h"
#include "simulators/tk800_generator.h"
#include "simulators/usb_bus.h"

namespace korvane {

/// A TK800: its controller, and a bridge for each group. Groups are numbered as their bridges are.
class SimulatedTk800 final : public SimulatedUsbDevice {
 public:
  /// The types of the controller's frames.
  enum Frame : std::uint8_t {
    configuration = 1,
    file = 2,
    bridge_reset = 3,
    trigger_step = 5,
    status = 7,
    ping = 8,
    acquisition = 10,
    generator_run = 12,
    generator_settings = 13,
    generator_event = 0x47,
  };

  struct State {
    explicit State(std::size_t group_count);

    // What a test sets.
    KnownSignal signal;  ///< Every acquisition plays it from its start.
    /// By port from A: the probe's model code, or none.
    std::vector<std::optional<std::uint8_t>> probes;
    std::uint8_t core_version = 0x21;
    bool holds_trigger = false;  ///< The trigger is not reported yet.
    bool overrun = false;
    std::uint8_t data_available = 0;
    bool stops_at_last_sample = false;  ///< Otherwise the streams run on until the acquisition is stopped.
    std::vector<StreamFaults> faults;   ///< By group.
    /// Sees each frame on its way to the host, and may change or empty it. The request is the one that caused it.
    std::function<void(Frame type, ByteView request, Bytes& frame)> tamper;
    /// The line falls quiet for this long halfway through each answer to a request.
    std::chrono::milliseconds pause_in_answers{0};
    SimulatedFileStore store;
    SimulatedGenerator generator;

    // What the host has done.
    std::map<Frame, std::vector<Bytes>> requests;  ///< Their payloads, in order.
    Tk800Settings settings;
    bool acquiring = false;
    std::optional<Sample> trigger_position;  ///< Of the last acquisition, if it ever fires.
    std::vector<std::uint8_t> restarts;      ///< Their flag bytes.

   private:
    friend SimulatedTk800;

    bool has_triggered() const { return acquiring && trigger_position && !holds_trigger; }
    Bytes status_record() const;
    void send(Frame type, ByteView payload, ByteView request = {});
    void answer(Frame type, ByteView payload, ByteView request);
    /// The next bytes that the line carries before it next falls quiet.
    Bytes take_outgoing(std::size_t most);
    void run_generator();

    std::string serial;
    KnownSignal sampled;
    bool generating = false;
    std::deque<SimulatedStream> streams;
    Bytes outgoing;
    std::uint64_t bytes_taken = 0;     ///< Of `outgoing`, ever.
    std::deque<std::uint64_t> pauses;  ///< Where the line falls quiet, counted as `bytes_taken`.
    Clock::time_point quiet_until;
    bool restart_due = false;
    Clock::time_point last_status;
  };

  /// Makes the model that the serial names, and plugs it in.
  static std::shared_ptr<SimulatedTk800> attach(UsbBus& usb, D3xxBus& d3xx, const std::string& serial);

  explicit SimulatedTk800(const std::string& serial);

  /// For a test to steer the device and look into it. The device waits while the result lives.
  auto state() { return state_.lock(); }
  Cable& bridge_cable(std::size_t group) { return *bridge_cables_.at(group); }

  void end_stall(std::size_t group) { state_.lock()->streams.at(group).end_stall(); }
  void unplug();
  /// As after a loss of power, with no fault left.
  void plug_in_again();

  std::string serial() override { return state_.lock()->serial; }
  void write(ByteView bytes) override;
  Bytes read(std::size_t most) override;

 private:
  class Bridge;

  Bytes execute(State& state, Frame type, ByteView payload);
  void start_acquisition(State& state);
  void power_cycle(State& state);

  Locked<State> state_;
  std::vector<Cable*> bridge_cables_;
};

}  // namespace korvane
