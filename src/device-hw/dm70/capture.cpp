/*
 * Runs a DM70 capture on its own thread. Each cycle configures the stopped device, starts
 * acquisition, waits until the pretrigger part is filled, enables the trigger and polls the
 * status. Once that reports a trigger, the sample stream is switched on and pumped through the
 * parser into the capture's window. Commands, answers and samples share one link, so its input is
 * cleared where one kind of data gives way to another.
 */
#include "device-hw/dm70/capture.h"

#include "device-hw/dm70/parser.h"
#include "device-hw/stream_pump.h"

namespace korvane::dm70 {
namespace {

constexpr std::uint32_t STREAM_OFF = 0;
constexpr std::uint32_t STREAM_ON = 1;

/// How many samples the device's memory holds at best.
constexpr Sample MEMORY_SAMPLES = 2'673'800'000;

/// One capture, on its thread.
class Dm70Capture {
 public:
  Dm70Capture(const CaptureRun& run, Dm70Link& link, const Dm70Config& config)
      : run_(run), link_(link), config_(config) {}

  Result<void> acquire() {
    // A failure to stop is dropped here, so it cannot replace the outcome of the capture.
    const auto halt = [this] { std::ignore = stop_device(); };
    return run_.run_cycles(config_.repeat && has_trigger_, [this] { return run_cycle(); }, halt);
  }

 private:
  Result<void> run_cycle() {
    TRY(configure());
    TRY(link_.send_command(FpgaCommand::acquisition, ACQUISITION_START));
    // The wait need not exceed the share of memory kept for the pretrigger part. Code 127 gives
    // 128 * 2,673,800,000 / 255 = 1,342,142,745 samples.
    const Sample room = (pretrigger_code_ + 1) * MEMORY_SAMPLES / 255;
    const auto time = pretrigger_time(std::min(window_size_.pre, room), config_.sample_rate);
    // Clearing the input sends nothing, and fails on a port whose device has gone.
    if (!TRY(run_.wait_out_pretrigger(time, [this] { return link_.clear_input(); }))) return {};

    TRY(link_.send_command(FpgaCommand::acquisition, ACQUISITION_ENABLE_TRIGGER));
    run_.enter(CaptureState::waiting_trigger);
    while (!run_.stopped()) {
      if (TRY(link_.read_status()).triggered) return receive_samples();
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  Result<void> configure() {
    // The rate and the trigger are worked out before the first command, so a configuration that
    // cannot be met fails without touching the device.
    const std::uint32_t rate_divider = TRY(fpga_rate_divider(config_.sample_rate));
    const auto [a, b] = TRY(stagetrig::compile_engines(run_.driver, config_.trigger, stagetrig::DM70_PROFILE));
    TRY(stop_device());
    TRY(clear_fpga_trigger_tables(link_));
    TRY(upload_fpga_triggers(link_, a, b, pretrigger_code_));

    run_.enter(CaptureState::purging);
    TRY(link_.purge());
    run_.enter(CaptureState::configuring);

    // A threshold outside the range is moved to its nearest end: 900 mV becomes 1200 mV.
    const std::uint16_t level_mv = std::clamp<std::uint16_t>(config_.threshold_mv, 1200, 5000);
    const TriggerSequence sequence = has_trigger_ ? config_.trigger.sequence : TriggerSequence::a_and_b;
    TRY(link_.send_command(FpgaCommand::rate_divider, rate_divider));
    TRY(link_.send_command(FpgaCommand::thresholds, fpga_threshold_code(level_mv)));
    return link_.send_command(FpgaCommand::mode, std::to_underlying(sequence) << 6);
  }

  Result<void> receive_samples() {
    run_.enter(CaptureState::sampling);
    // Leftover bytes of a status answer would otherwise be parsed as the start of the first
    // record.
    TRY(link_.clear_input());
    TRY(link_.send_command(FpgaCommand::stream, STREAM_ON));

    Dm70StreamParser parser(run_, window_size_, has_trigger_);
    const auto read = [this] { return link_.receive(sizeof(Dm70StreamParser::Record), 200ms); };
    const StreamEnd end = TRY(pump_stream(run_, parser, 1500ms, read));
    // After the trigger, silence only says that the device's memory has run out.
    if (end == StreamEnd::silent && !parser.has_begun()) return fail(NOT_RESPONDING);
    // The stream has to stop first, because `purge` waits for the input to fall quiet.
    TRY(stop_device());
    return link_.purge();
  }

  Result<void> stop_device() {
    TRY(link_.send_command(FpgaCommand::acquisition, ACQUISITION_STOP));
    return link_.send_command(FpgaCommand::stream, STREAM_OFF);
  }

  const CaptureRun& run_;
  Dm70Link& link_;
  const Dm70Config& config_;
  // Declared before the two members below, whose initialisers use it.
  const bool has_trigger_ = config_.trigger.is_effective();
  const WindowSize window_size_ = WindowSize::of(config_.samples, config_.pretrigger_ratio, has_trigger_);
  const std::uint8_t pretrigger_code_ = fpga_pretrigger_code(config_.pretrigger_ratio, has_trigger_);
};

}  // namespace

CaptureHandle start_dm70_capture(std::unique_ptr<Dm70Link> link, Dm70Config config, TriggerCounter trigger_counter) {
  // The closure owns the link and the configuration, since `Dm70Capture` holds only references to
  // them.
  return start_device_capture("dm70", CHANNEL_COUNT, std::move(trigger_counter),
                              [link = std::move(link), config = std::move(config)](const CaptureRun& run) {
                                return Dm70Capture(run, *link, config).acquire();
                              });
}

}  // namespace korvane::dm70
