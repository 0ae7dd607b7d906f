/*
 * Runs a capture cycle as a fixed conversation with the device: configure, arm, wait for the
 * trigger word, wait for the end marker, then have the memory sent and parse it. All answers
 * arrive in the bridge's one receive queue, so each step must take its bytes, or purge them,
 * before the next begins. The waits poll that queue and look for a stop at every round; a stop
 * ends the cycle without an error.
 */
#include "device-hw/nx/capture.h"

#include "core/log.h"
#include "device-hw/nx/generator.h"
#include "device-hw/nx/parser.h"
#include "device-hw/stream_pump.h"

namespace korvane::nx {
namespace {

using std::this_thread::sleep_for;

constexpr std::size_t TRIGGER_WORD_SIZE = 3;
constexpr std::uint8_t END_OF_CAPTURE = 0xDD;
constexpr auto POLL_PERIOD = 10ms;

/// One capture, on its thread. The device samples into its own memory, which is read once the capture is complete.
class NxCapture {
 public:
  // Keeps references and a view only. The closure made in `start_nx_capture` owns the device,
  // configuration and pattern, and must outlive this object.
  NxCapture(const CaptureRun& run, NxDevice& device, const NxConfig& config, ByteView pattern)
      : run_(run), device_(device), config_(config), pattern_(pattern) {}

  Result<void> acquire() {
    const auto halt = [this] { std::ignore = device_.reset(); };
    // Repetition needs an effective trigger; without one, `repeat` has no effect.
    return run_.run_cycles(config_.repeat && has_trigger_, [this] { return run_cycle(); }, halt);
  }

 private:
  Result<void> run_cycle() {
    TRY(configure());
    TRY(mixed_ ? arm_with_generator() : device_.control(Control::capture));
    run_.enter(CaptureState::waiting_trigger);
    // A trigger may take any length of time, so this wait has no deadline and ends with the word,
    // a stop or a bridge error.
    if (!TRY(await_bytes(TRIGGER_WORD_SIZE, Clock::time_point::max()))) return {};
    const RingLayout layout = TRY(read_trigger_word());

    run_.enter(CaptureState::sampling);
    // The marker is due once the samples after the trigger are taken: 900,000 of them at 10 MHz
    // take 90 ms, to which 3 s of slack are added.
    if (!TRY(await_bytes(1, Clock::now() + config_.time_of(config_.post_trigger_samples()) + 3s))) return {};
    TRY(read_end_marker());
    return read_memory(layout);
  }

  Result<void> configure() {
    // There is a single trigger engine.
    const TriggerDef& trigger = is_set(config_.trigger.a) ? config_.trigger.a : config_.trigger.b;
    // The program and the frame are made before the device is touched, so an unsupported rate or
    // trigger fails without disturbing it.
    const auto program = TRY(stagetrig::compile_for_capture(run_.driver, trigger, stagetrig::NX_PROFILE));
    const Bytes frame = TRY(encode_nx_capture_config(config_, program));
    run_.enter(CaptureState::purging);
    // Bytes left from an earlier cycle would otherwise be counted as part of the trigger word.
    TRY(device_.reset());

    run_.enter(CaptureState::configuring);
    if (mixed_) TRY(nx_upload_samples(device_, config_, pattern_));
    TRY(bridge_.write(frame));
    sleep_for(5ms);
    return {};
  }

  /// The engine has to be started and stopped once before it runs together with the generator.
  Result<void> arm_with_generator() {
    for (const Control step : {Control::capture, Control::rest}) {
      TRY(device_.control(step));
      sleep_for(POLL_PERIOD);
    }
    // Drains what the trial start left behind until the queue is seen empty, and only then starts
    // the real run. If stopped first, nothing is started and the caller's next wait returns false.
    while (!run_.stopped()) {
      const std::size_t waiting = TRY(bridge_.queue_status());
      if (waiting == 0) return device_.control(Control::capture_and_play);
      TRY(bridge_.read_to_vec(waiting));
      sleep_for(POLL_PERIOD);
    }
    return {};
  }

  /// False when the capture was stopped meanwhile.
  Result<bool> await_bytes(std::size_t count, Clock::time_point deadline) {
    while (!run_.stopped()) {
      // The count is checked before the deadline, so bytes that arrived during the last sleep are
      // still accepted.
      if (TRY(bridge_.queue_status()) >= count) return true;
      if (Clock::now() > deadline) return fail(STOPPED_SENDING);
      sleep_for(POLL_PERIOD);
    }
    return false;
  }

  Result<RingLayout> read_trigger_word() {
    const Bytes bytes = TRY(bridge_.read_to_vec(TRIGGER_WORD_SIZE));
    if (bytes.size() < TRIGGER_WORD_SIZE) return fail(STOPPED_SENDING);
    // The word comes low byte first: 01 02 03 is read as 0x030201.
    const std::uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
    const Result<RingLayout> layout = RingLayout::decode(word, config_);
    if (!layout) return corrupted_stream(layout.error());
    log_line("{} trig: word {:#x} origin byte {} trigger sample {}", run_.driver, word, layout->origin,
             layout->trigger_sample);
    return *layout;
  }

  Result<void> read_end_marker() {
    const Bytes marker = TRY(bridge_.read_to_vec(1));
    // Comparing whole buffers makes an empty read fail just as a wrong byte does.
    if (marker == Bytes{END_OF_CAPTURE}) return {};
    const std::string found = marker.empty() ? "None" : fmt::format("Some({})", marker[0]);
    return corrupted_stream("expected the end-of-capture marker, got " + found);
  }

  Result<void> read_memory(const RingLayout& layout) {
    // This reset also purges the queue, so the first byte parsed below belongs to the memory and
    // not to what went before.
    TRY(device_.reset());
    if (has_trigger_) run_.status().trigger_sample = layout.trigger_sample;
    run_.begin_acquisition();
    TRY(device_.control(Control::send_memory));

    NxStreamParser parser(run_, config_, layout.origin);
    // `bytes_left` caps each read, so no more is taken from the queue than the parser still
    // expects.
    const StreamEnd end = TRY(pump_stream(run_, parser, 5s, [&] { return read_waiting(parser.bytes_left()); }));
    if (end == StreamEnd::silent) return fail(STOPPED_SENDING);
    return {};
  }

  Result<Bytes> read_waiting(std::size_t most) {
    const std::size_t waiting = TRY(bridge_.queue_status());
    // Pauses only when nothing waits, which keeps the polling from spinning; the read then asks
    // for zero bytes.
    if (waiting == 0) sleep_for(POLL_PERIOD);
    return bridge_.read_to_vec(std::min(waiting, most));
  }

  const CaptureRun& run_;
  NxDevice& device_;
  const NxConfig& config_;
  const ByteView pattern_;
  // Initialised from `device_`, and the two flags below from `config_`, so these members must stay
  // declared after them.
  D2xxDevice& bridge_ = device_.bridge();
  const bool has_trigger_ = config_.trigger.is_effective();
  const bool mixed_ = config_.operation == Operation::mixed;
};

}  // namespace

CaptureHandle start_nx_capture(NxDevice device, NxConfig config, TriggerCounter trigger_counter, Bytes pattern) {
  // Copied before `device` is moved into the closure below.
  std::string driver(device.model().model_id);
  return start_device_capture(
      std::move(driver), CHANNEL_COUNT, std::move(trigger_counter),
      [device = std::move(device), config = std::move(config), pattern = std::move(pattern)](
          const CaptureRun& run) mutable { return NxCapture(run, device, config, pattern).acquire(); });
}

}  // namespace korvane::nx
