/*
 * Takes captures on a thread of their own. The closure in start_tk800_capture owns the device, the
 * configuration and the generator job, and Capture refers to them. A cycle stops the device, sends
 * the trigger steps and the configuration, starts it, waits until every group has trigged and then
 * passes to distribute_tk800_streams. With a generator job, a second thread shares the device
 * configuration under its lock, and has the same stop flag. A stop ends a cycle as a success, not
 * as an error.
 */
#include "device-hw/tk800/capture.h"

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/thread.h"
#include "device-hw/tk800/config_payload.h"
#include "device-hw/tk800/distribution.h"
#include "device-hw/tk800/generator.h"

namespace korvane::tk800 {
namespace {

constexpr int START_ATTEMPTS = 5;

std::string trigger_bits(const Tk800Status& status) {
  std::string bits;
  for (const Tk800GroupStatus& group : status.groups) bits += group.trigged ? '1' : '0';
  return bits;
}

/// One capture, on its thread.
class Capture {
 public:
  Capture(const Tk800Device& device, const Tk800Config& config, Tk800DeviceConfig device_config, const CaptureRun& run)
      : device_(device), link_(*device.link), config_(config), device_config_(std::move(device_config)), run_(run) {}

  Result<void> acquire();
  Result<void> acquire_with_generator(oci::GeneratorJob job);

 private:
  Result<void> run_tk800_acquisition();
  Result<void> configure();
  Result<void> send_tk800_config();
  Result<void> start();
  Result<bool> wait_for_trigger();

  const Tk800Device& device_;
  Tk800Link& link_;
  const Tk800Config& config_;
  Locked<Tk800DeviceConfig> device_config_;
  const CaptureRun& run_;
};

Result<void> Capture::acquire() {
  // Without an effective trigger, `repeat` has no effect.
  const bool repeat = config_.repeat && config_.trigger.is_effective();
  return run_.run_cycles(
      repeat, [&] { return run_tk800_acquisition(); }, [&] { std::ignore = link_.acquisition_control(false); });
}

Result<void> Capture::acquire_with_generator(oci::GeneratorJob job) {
  Tk800GenContext generator(device_, device_config_, *run_.capture.stop);
  std::jthread script = TRY(try_start_thread("tk800-pattern", [&] {
    const ScopeExit end([&] { generator.end(); });
    job(generator);
  }));
  // The flag is set before the join, so that the script is told to stop before it is waited for.
  // The generator is switched off last, when the script can no longer use the device. This runs
  // after acquire() has returned, and before `generator`, which the script refers to, is
  // destroyed.
  const ScopeExit stop_generating([&] {
    *run_.capture.stop = true;
    script.join();
    std::ignore = set_generator_run(link_, false);
  });

  const auto start = generator.wait_generator_ready(30s);
  if (start == Tk800GenContext::Start::ready) return acquire();
  // Checked before the failures below, so that a stop during the wait is not reported as one.
  if (run_.stopped()) return {};
  // A script that could not reach the device did not fail on its own account.
  TRY(link_.require_connected());
  const char* reason = start == Tk800GenContext::Start::nothing ? "the pattern generator script produced nothing"
                                                                : "the pattern generator did not start in time";
  log_line("tk800: {}, capture aborted", reason);
  return fail("{}, so the capture was not armed", reason);
}

Result<void> Capture::run_tk800_acquisition() {
  TRY(configure());
  if (run_.stopped()) return {};
  TRY(start());
  // Stopped here, the cycle has not yet cleared the sync points, so those of the cycle before
  // remain.
  if (!TRY(wait_for_trigger())) return {};

  // The sync points go with the samples that they mark.
  run_.capture.sync_points->lock()->clear();
  run_.begin_acquisition();
  run_.enter(CaptureState::sampling);
  return distribute_tk800_streams(device_, config_, run_);
}

Result<void> Capture::configure() {
  // A copy, so that the lock is not held while the steps are written. They go apart from the
  // configuration, which carries just their number.
  const Tk800DeviceConfig config = device_config_.copy();
  TRY(link_.acquisition_control(false));
  for (std::size_t group = 0; group < config.groups.size(); ++group) {
    const auto& slots = config.groups[group].slots;
    for (std::size_t engine = 0; engine < slots.size(); ++engine) {
      TRY(link_.write_trigger_steps(group, engine, slots[engine].stage.words));
    }
  }
  log_tk800_config(config);
  return send_tk800_config();
}

Result<void> Capture::send_tk800_config() {
  {
    // Locked until the device has it. A copy could arrive after the generator has entered or left load mode, and undo
    // that.
    const auto config = device_config_.lock();
    TRY(link_.request(FrameType::configuration, encode_tk800_config(*config), 200ms));
  }
  // The lock is already released, so the pause does not hold up the generator.
  std::this_thread::sleep_for(100ms);
  return {};
}

// A lost acknowledgement is retried, while an error from the link ends the start at once. Attempt
// 2 adds a stop and a pause, and attempts 3 to 5 also send the configuration again, so five lost
// ones cost 4 × 50 ms + 3 × 100 ms = 500 ms in pauses alone.
Result<void> Capture::start() {
  for (int attempt = 1; attempt <= START_ATTEMPTS; ++attempt) {
    if (attempt >= 2) {
      std::ignore = link_.acquisition_control(false);
      std::this_thread::sleep_for(50ms);
    }
    if (attempt >= 3) TRY(send_tk800_config());
    if (TRY(link_.acquisition_control(true))) {
      if (attempt > 1) log_line("tk800: acquisition started on attempt {}", attempt);
      return {};
    }
    log_line("tk800: RUN ack lost (attempt {}/{}), stop/start", attempt, START_ATTEMPTS);
  }
  return fail("acquisition did not start after {} attempts", START_ATTEMPTS);
}

/// False when the capture is stopped first. An armed controller sends its status unasked.
Result<bool> Capture::wait_for_trigger() {
  const auto armed = Clock::now();
  std::optional<PretriggerCountdown> countdown;
  if (const Sample before = config_.samples_before(); before > 0) {
    // The countdown holds back the waiting_trigger state alone: a trigger that is seen while it
    // runs still ends the wait.
    countdown.emplace(run_.status(), pretrigger_time(before, config_.sample_rate));
  }
  // Statuses up to this count are passed over, as they can date from before the start.
  std::uint64_t statuses_seen = link_.latest_status().count;
  std::string logged_bits;
  while (!run_.stopped()) {
    if (countdown && countdown->update() == 0ms) countdown.reset();
    if (!countdown) run_.enter(CaptureState::waiting_trigger);

    const auto [status, count] = TRY(link_.wait_status_after(statuses_seen, 100ms));
    // An unchanged count means that the 100 ms went by without a new status. The loop then looks
    // at the stop flag and the countdown again.
    if (std::exchange(statuses_seen, count) == count) continue;
    if (const std::string bits = trigger_bits(*status); std::exchange(logged_bits, bits) != bits) {
      log_line("tk800 trig: trigged grp0.. = {}", bits);
    }
    if (status->every_group(&Tk800GroupStatus::trigged)) {
      log_line("tk800 trig: fired {} ms after RUN", (Clock::now() - armed) / 1ms);
      return true;
    }
  }
  return false;
}

}  // namespace

CaptureHandle start_tk800_capture(Tk800Device device, Tk800Config config, TriggerCounter trigger_counter,
                                  oci::GeneratorJob generator_job) {
  const std::size_t channels = device.group_count() * GROUP_CHANNELS;
  auto acquire = [device = std::move(device), config = std::move(config),
                  job = std::move(generator_job)](const CaptureRun& run) mutable -> Result<void> {
    // Built on the capture's thread, so a bad setting, such as an unsupported rate, comes out as
    // the capture's error and not from start_tk800_capture.
    Tk800DeviceConfig device_config = TRY(build_device_config(config, device.group_count()));
    Capture capture(device, config, std::move(device_config), run);
    return job ? capture.acquire_with_generator(std::move(job)) : capture.acquire();
  };
  return start_device_capture("tk800", channels, std::move(trigger_counter), std::move(acquire));
}

}  // namespace korvane::tk800
