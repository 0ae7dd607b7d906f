#pragma once

#include "device-hw/tk800/config.h"
#include "device-hw/tk800/device.h"

namespace korvane::tk800 {

/// The device's pattern generator during one capture. The capture's thread makes it and waits for it to start; the
/// thread of the pattern script does all the rest.
class Tk800GenContext {
 public:
  enum class Start { pending, ready, nothing };

  /// The generator keeps its output settings in `config`, which the capture sends whenever it arms.
  Tk800GenContext(const Tk800Device& device, Locked<Tk800DeviceConfig>& config, const std::atomic<bool>& stop)
      : device_(device), config_(config), stop_(stop) {}

  const std::shared_ptr<Tk800Link>& link() const { return device_.link; }
  /// The capture's stop flag, which also rises when it ends by itself.
  const std::atomic<bool>& stop() const { return stop_; }

  /// Waits until every group reports that its generator is ready for the next chunk, or that it is not. False at the
  /// time-out, when the capture stops, and when the device is gone.
  bool wait_oci_ready(bool expected, std::optional<std::chrono::milliseconds> timeout);

  /// What long waits have left for the user to read.
  std::vector<std::string> take_notes() { return std::exchange(notes_, {}); }

  /// Says that the script has ended, so that a capture which still waits for its first chunk gives up.
  void end() { announce(Start::nothing); }
  /// Stays `pending` when the capture is stopped or `patience` runs out.
  Start wait_generator_ready(Clock::duration patience);

 private:
  Result<void> set_load_mode(bool on);
  void announce(Start start);
  void note_long_wait(bool expected, Clock::duration waited);

  const Tk800Device& device_;
  Locked<Tk800DeviceConfig>& config_;
  const std::atomic<bool>& stop_;
  std::vector<std::string> notes_;
  Locked<Start> start_{Start::pending};
  std::condition_variable started_;
};

Result<void> set_generator_run(Tk800Link& link, bool run);

/// Has a generator that waits at a pause go on.
Result<void> tk800_resume_generator(Tk800Link& link);

}  // namespace korvane::tk800
