/*
 * Runs an RV60 capture in cycles. Each one configures the device, starts it, waits out the
 * pretrigger time, enables the trigger and polls for it, then pumps the stream until the parsing
 * ends or the capture is stopped. Blocks read here are handed to the parser through a ParseLane.
 * The run, device and config are borrowed and must outlive the object that uses them.
 */
#include "device-hw/rv60/capture.h"

#include "core/log.h"
#include "device-hw/rv60/parser.h"

namespace korvane::rv60 {
namespace {

/// What the device's memory holds at worst: waiting for more before the trigger would gain nothing.
constexpr Sample LONGEST_PRETRIGGER = 650'000'000;

/// One capture, on its thread.
class Rv60Capture {
 public:
  Rv60Capture(const CaptureRun& run, Rv60Device& device, const RvConfig& config)
      : run_(run), device_(device), config_(config) {}

  Result<void> acquire() {
    // A failed stop is ignored so that it does not hide the capture's own outcome.
    const auto halt = [this] { std::ignore = device_.send_command(FpgaCommand::acquisition, ACQUISITION_STOP); };
    Result<void> outcome = run_.run_cycles(config_.repeat && has_trigger_, [this] { return run_cycle(); }, halt);
    halt();
    return outcome;
  }

 private:
  Result<void> run_cycle() {
    TRY(configure());
    TRY(device_.send_command(FpgaCommand::acquisition, ACQUISITION_START));
    const auto time = pretrigger_time(std::min(window_size_.pre, LONGEST_PRETRIGGER), config_.sample_rate);
    // The trigger is not enabled yet, so leaving here needs no reboot.
    if (!TRY(run_.wait_out_pretrigger(time, [this] { return require_present(); }))) return {};

    TRY(device_.send_command(FpgaCommand::acquisition, ACQUISITION_ENABLE_TRIGGER));
    run_.enter(CaptureState::waiting_trigger);
    while (!run_.stopped()) {
      if (TRY(device_.read_gpio_status()).triggered) return pump_stream();
      std::this_thread::sleep_for(10ms);
    }
    // Reached only when the capture was stopped before the trigger was seen.
    reboot_fpga();
    return {};
  }

  Result<void> configure() {
    // The rate and triggers are worked out first, so settings that cannot be met fail before this
    // cycle sends anything to the device.
    const std::uint32_t rate_divider = TRY(fpga_rate_divider(config_.sample_rate));
    const auto [a, b] = TRY(stagetrig::compile_engines(run_.driver, config_.trigger, stagetrig::RV60_PROFILE));
    const std::uint8_t pretrigger_code = fpga_pretrigger_code(config_.pretrigger_ratio, has_trigger_);
    TRY(upload_fpga_triggers(device_, a, b, pretrigger_code));

    TRY(device_.send_command(FpgaCommand::acquisition, ACQUISITION_STOP));
    std::this_thread::sleep_for(100ms);
    TRY(device_.read_gpio_status());

    TRY(device_.send_command(FpgaCommand::inputs, inputs_word(config_)));
    TRY(device_.send_command(FpgaCommand::rate_divider, rate_divider));
    TRY(device_.send_command(FpgaCommand::thresholds, thresholds_word(config_)));
    return device_.send_command(FpgaCommand::mode, mode_word(config_));
  }

  Result<void> require_present() {
    // Only a failure counts: a device whose status cannot be read ends the pretrigger wait.
    TRY(device_.read_gpio_status());
    return {};
  }

  /// Nothing else disarms an engine whose trigger is enabled.
  void reboot_fpga() {
    log_line("rv60: rebooting the FPGA to clear a stuck trigger engine");
    std::ignore = device_.send_command(FpgaCommand::reboot, 0);
    std::ignore = device_.wait_gpio_status(5s);
  }

  Result<void> pump_stream() {
    run_.enter(CaptureState::sampling);
    Rv60StreamParser parser(run_, window_size_, has_trigger_);
    ParseLane lane("rv60-parse", parser);
    // Kept rather than passed on with TRY, since the lane must be finished before the results are
    // judged.
    const Result<void> read = feed_lane(lane);
    const Result<void> parsed = lane.finish();
    // The reads run ahead of the parser, so one may fail when the capture is already complete.
    if (!parser.done()) TRY(read);
    if (!parsed) return corrupted_stream(parsed.error());
    return {};
  }

  Result<void> feed_lane(ParseLane& lane) {
    StallWatch watch(15s);
    while (!run_.stopped() && !lane.ended()) {
      // A timeout gives no buffer and leads back to the loop's conditions, so a stop is noticed
      // even while the parser lags.
      std::optional<Bytes> buffer = lane.take_buffer(100ms);
      if (!buffer) continue;
      TRY(read_block(*buffer));
      watch.saw(buffer->size());
      // A state clock may rest for as long as it likes.
      if (!state_mode_ && watch.stalled()) return fail(STREAM_STALLED);
      lane.send({*std::move(buffer)});
    }
    return {};
  }

  Result<void> read_block(Bytes& block) {
    D3xxDevice& bridge = device_.bridge();
    const std::uint64_t available = TRY(device_.read_gpio_status()).available_bytes;
    if (available > 0) return bridge.read_pipe(d3xx_stream_read_size(available), 1500ms, block);
    // With nothing reported yet, this asks for a guessed amount, smaller at low rates, where data
    // takes longer to gather. State mode times out sooner, as its clock may rest.
    const std::uint64_t guess = config_.sample_rate < 25'000'000 ? 3200 : 32000;
    return bridge.read_pipe(d3xx_stream_read_size(guess), state_mode_ ? 500ms : 1500ms, block);
  }

  const CaptureRun& run_;
  Rv60Device& device_;
  const RvConfig& config_;
  // Must stay above window_size_, whose initialiser reads it; members are initialised in the order
  // declared.
  const bool has_trigger_ = config_.trigger.is_effective();
  const bool state_mode_ = config_.state_edge != StateEdge::none;
  const WindowSize window_size_ = WindowSize::of(config_.samples, config_.pretrigger_ratio, has_trigger_);
};

}  // namespace

CaptureHandle start_rv60_capture(std::unique_ptr<Rv60Device> device, RvConfig config, TriggerCounter trigger_counter) {
  // The closure owns the device and config, so both outlive the Rv60Capture that borrows them.
  return start_device_capture("rv60", CHANNEL_COUNT, std::move(trigger_counter),
                              [device = std::move(device), config = std::move(config)](const CaptureRun& run) {
                                return Rv60Capture(run, *device, config).acquire();
                              });
}

}  // namespace korvane::rv60
