/*
 * Runs captures on a device: each cycle compiles the trigger, configures the device, polls until
 * bytes are waiting, and then pumps them through a parser made for that cycle. The capture object
 * only refers to the device and the configuration, which the thread's function owns.
 */
#include "device-hw/rv40/capture.h"

#include "device-hw/rv40/commands.h"
#include "device-hw/rv40/config.h"
#include "device-hw/rv40/parser.h"
#include "device-hw/stream_pump.h"

namespace korvane::rv40 {
namespace {

/// One capture, on its thread.
class Rv40Capture {
 public:
  Rv40Capture(const CaptureRun& run, Rv40Device& device, const RvConfig& config)
      : run_(run), device_(device), config_(config) {}

  Result<void> acquire() {
    const auto halt = [this] {
      // Stopping comes first, since a device still sending could fill the queue again after the
      // drain.
      std::ignore = device_.stop_acquisition();
      std::ignore = device_.drain();
    };
    return run_.run_cycles(config_.repeat && has_trigger_, [this] { return run_cycle(); }, halt);
  }

 private:
  Result<void> run_cycle() {
    TRY(configure());
    run_.enter(CaptureState::waiting_trigger);
    while (!run_.stopped()) {
      // Any waiting byte counts as the start of the samples. There is no time limit here, and a
      // stop ends the cycle without an error.
      if (TRY(bridge_.queue_status()) > 0) return receive_samples();
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  Result<void> configure() {
    // A trigger that cannot be compiled fails the cycle before the flush and the configuration.
    const auto [a, b] = TRY(stagetrig::compile_engines(run_.driver, config_.trigger, stagetrig::RV40_PROFILE));
    run_.enter(CaptureState::purging);
    TRY(device_.flush());
    TRY(bridge_.write(BEFORE_CONFIGURATION));
    std::this_thread::sleep_for(50ms);

    run_.enter(CaptureState::configuring);
    TRY(device_.setup_industrial_expander(config_.inputs));
    return bridge_.write(TRY(configuration_message(config_, a, b)));
  }

  Result<void> receive_samples() {
    run_.enter(CaptureState::sampling);
    const auto size = WindowSize::of(config_.samples, config_.pretrigger_ratio, has_trigger_);
    Rv40StreamParser parser(run_, size, has_trigger_, config_.state_edge, config_.clock_channel);
    // Only once samples have begun does silence count as a failure.
    const StreamEnd end = TRY(pump_stream(run_, parser, 2s, [this] { return read_words(); }));
    if (end == StreamEnd::silent) return fail(STOPPED_SENDING);
    return {};
  }

  Result<Bytes> read_words() {
    constexpr std::size_t LARGEST_READ = 4 << 20;
    TRY(bridge_.write({REQUEST_DATA}));
    const std::size_t waiting = TRY(bridge_.queue_status());
    // Reads whole pairs of bytes: with 7 waiting, 6 are read and the odd one stays queued for the
    // next read.
    return bridge_.read_to_vec(std::min(waiting - waiting % 2, LARGEST_READ));
  }

  const CaptureRun& run_;
  Rv40Device& device_;
  const RvConfig& config_;
  // Has to stay below `device_`, as members are initialized in the order of their declaration.
  D2xxDevice& bridge_ = device_.bridge();
  const bool has_trigger_ = config_.trigger.is_effective();
};

}  // namespace

CaptureHandle start_rv40_capture(Rv40Device device, RvConfig config, TriggerCounter trigger_counter) {
  return start_device_capture("rv40", CHANNEL_COUNT, std::move(trigger_counter),
                              [device = std::move(device), config = std::move(config)](const CaptureRun& run) mutable {
                                return Rv40Capture(run, device, config).acquire();
                              });
}

}  // namespace korvane::rv40
