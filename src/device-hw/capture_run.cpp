#include "device-hw/capture_run.h"

#include <thread>

#include "core/log.h"
#include "core/saturate.h"
#include "trs/writer.h"

namespace korvane {

Result<void> CaptureRun::run_cycles(bool repeat, const std::function<Result<void>()>& cycle,
                                    const std::function<void()>& halt) const {
  while (true) {
    enter(CaptureState::configuring);
    Result<void> outcome = cycle();
    halt();
    for (TrsWriter& writer : writers) writer.publish();
    if (!outcome || !repeat || stopped()) return outcome;
  }
}

Result<bool> CaptureRun::wait_out_pretrigger(std::chrono::milliseconds time,
                                             const std::function<Result<void>()>& require_present) const {
  PretriggerCountdown countdown(status(), time);
  for (auto left = time; left > 0ms; left = countdown.update()) {
    if (stopped()) return false;
    if (left > 1s) TRY(require_present());
    std::this_thread::sleep_for(std::min(left, 100ms));
  }
  return true;
}

void CaptureRun::begin_acquisition() const {
  status().progress = 0;
  for (TrsWriter& writer : writers) writer.clear();
  ++trigger_counter;
}

void CaptureRun::trigger(CaptureWindow& window, Sample position, LevelWord levels, bool has_trigger) const {
  const Sample kept = window.available_before(position);
  // Whoever sees the counter rise then finds this trigger's sample, not the previous one's.
  if (has_trigger) status().trigger_sample = kept;
  begin_acquisition();
  log_line("{} trig: t_stream={} pre-trig kept={}/{}", driver, position, kept, window.size().pre);
  window.open(position, levels, kept);
}

void CaptureRun::settle(CaptureWindow& window, Sample position, bool publish) const {
  const std::optional<Sample> settled = window.settle(position, publish);
  if (settled && publish) status().progress = *settled;
}

CaptureHandle start_device_capture(std::string driver, std::size_t channels, TriggerCounter trigger_counter,
                                   std::move_only_function<Result<void>(const CaptureRun&)> acquire) {
  return start_capture_thread(
      channels, [driver = std::move(driver), trigger_counter = std::move(trigger_counter),
                 acquire = std::move(acquire)](const CaptureHandle& capture, std::vector<TrsWriter>& writers) mutable {
        Result<void> outcome = acquire({driver, capture, writers, *trigger_counter});
        if (!outcome) log_line("{} capture failed: {}", driver, outcome.error());
        return outcome;
      });
}

std::chrono::milliseconds pretrigger_time(Sample samples, std::uint32_t sample_rate) {
  return std::chrono::milliseconds(saturating_mul(samples, 1000) / sample_rate) + 100ms;
}

PretriggerCountdown::PretriggerCountdown(CaptureStatus& status, std::chrono::milliseconds total)
    : status_(status), total_(total) {
  status_.pretrig_ms_left = total.count();
  status_.pretrig_ms_total = total.count();
  status_.state = CaptureState::pretrigger;
}

PretriggerCountdown::~PretriggerCountdown() {
  status_.pretrig_ms_total = 0;
  status_.pretrig_ms_left = 0;
}

std::chrono::milliseconds PretriggerCountdown::update() {
  const auto left = std::max(total_ - std::chrono::floor<std::chrono::milliseconds>(Clock::now() - start_), 0ms);
  status_.pretrig_ms_left = left.count();
  return left;
}

}  // namespace korvane
