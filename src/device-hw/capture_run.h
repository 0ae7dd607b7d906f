// The course of a capture, as every driver runs it: cycles of arming, pre-trigger time, trigger and stream.
#pragma once

#include <span>

#include "core/clock.h"
#include "device-hw/capture_window.h"
#include "device/capture_status.h"

namespace korvane {

/// Rises by 1 whenever a trigger replaces the content of a capture's stores.
using TriggerCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

/// What a driver's capture thread works with. While a stream is parsed, the writers belong to whoever parses it.
struct CaptureRun {
  std::string_view driver;  ///< Begins the log lines: "rv60".
  const CaptureHandle& capture;
  std::span<TrsWriter> writers;
  std::atomic<std::uint64_t>& trigger_counter;

  CaptureStatus& status() const { return *capture.status; }
  bool stopped() const { return *capture.stop; }
  void enter(CaptureState state) const { status().state = state; }

  /// Runs `cycle` once or, with `repeat`, until it fails or the capture is stopped. Each is followed by `halt`, which
  /// ends the device's acquisition, and by a publication.
  Result<void> run_cycles(bool repeat, const std::function<Result<void>()>& cycle,
                          const std::function<void()>& halt) const;

  /// Counts the pre-trigger time down while sleeping. False when the capture was stopped meanwhile. That can take
  /// minutes, so `require_present` is asked now and then whether the device is still there.
  Result<bool> wait_out_pretrigger(std::chrono::milliseconds time,
                                   const std::function<Result<void>()>& require_present) const;

  /// Empties the stores for the samples around a new trigger, and counts that trigger.
  void begin_acquisition() const;

  /// For a device with one stream, at its first triggered sample: begins the acquisition and opens the window. The
  /// trigger's sample is reported only if the capture `has_trigger`.
  void trigger(CaptureWindow& window, Sample position, LevelWord levels, bool has_trigger) const;
  /// For the same devices: settles the window, and reports what was published as the progress.
  void settle(CaptureWindow& window, Sample position, bool publish) const;
};

/// `start_capture_thread` for a driver. A failure of `acquire` is logged as "<driver> capture failed: ...".
CaptureHandle start_device_capture(std::string driver, std::size_t channels, TriggerCounter trigger_counter,
                                   std::move_only_function<Result<void>(const CaptureRun&)> acquire);

/// How long a device needs to collect `samples` before its trigger may be enabled.
std::chrono::milliseconds pretrigger_time(Sample samples, std::uint32_t sample_rate);

/// Shows the state `pretrigger` and the time left. Both times are 0 again once it is destroyed.
class PretriggerCountdown {
 public:
  PretriggerCountdown(CaptureStatus& status, std::chrono::milliseconds total);
  PretriggerCountdown(const PretriggerCountdown&) = delete;
  PretriggerCountdown& operator=(const PretriggerCountdown&) = delete;
  ~PretriggerCountdown();

  /// Shows the time that is left now, and returns it.
  std::chrono::milliseconds update();

 private:
  CaptureStatus& status_;
  std::chrono::milliseconds total_;
  Clock::time_point start_ = Clock::now();
};

/// The failure of a capture whose device sent what it cannot have meant.
[[nodiscard]] inline std::unexpected<std::string> corrupted_stream(std::string_view how) {
  return fail("capture stream corrupted: {}", how);
}

inline constexpr std::string_view STREAM_STALLED = "capture stream stalled: device stopped sending data";

/// Notices a stream that has fallen silent.
class StallWatch {
 public:
  explicit StallWatch(Clock::duration patience) : patience_(patience) {}

  /// Takes note of a read that brought this many bytes.
  void saw(std::size_t bytes) {
    if (bytes > 0) last_data_ = Clock::now();
  }
  bool stalled() const { return Clock::now() - last_data_ >= patience_; }

 private:
  Clock::duration patience_;
  Clock::time_point last_data_ = Clock::now();
};

}  // namespace korvane
