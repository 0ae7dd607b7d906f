#pragma once

#include "device-hw/tk800/config.h"
#include "device-hw/tk800/device.h"
#include "oci/player.h"

namespace korvane::tk800 {

class GeneratorControl;

/// The device's pattern generator during one capture. The capture's thread makes it and waits for it to start; the
/// thread of the pattern script does all the rest.
class Tk800GenContext final : public oci::OciDevice {
 public:
  enum class Start { pending, ready, nothing };

  /// The generator keeps its output settings in `config`, which the capture sends whenever it arms. `stop` is the
  /// capture's flag, which also rises when it ends by itself.
  Tk800GenContext(const Tk800Device& device, Locked<Tk800DeviceConfig>& config, const std::atomic<bool>& stop);
  /// Leaves the control with the generator's last state, which the device keeps after the capture.
  ~Tk800GenContext() override;

  oci::OciConfig config() const override { return {.channels = device_.group_count() * GROUP_CHANNELS}; }
  const std::atomic<bool>& stop() const override { return stop_; }
  Result<void> play(const oci::OciChunk& chunk) override;
  bool wait_done(std::optional<std::chrono::milliseconds> timeout) override { return wait_oci_ready(true, timeout); }
  /// The same for the whole capture, and of use after it. It does not keep the device open.
  std::shared_ptr<oci::OciControl> control() const override;
  std::vector<std::string> take_notes() override { return std::exchange(notes_, {}); }

  /// Says that the script has ended, so that a capture which still waits for its first chunk gives up.
  void end() { announce(Start::nothing); }
  /// Stays `pending` when the capture is stopped, when the device is gone, or when `patience` runs out.
  Start wait_generator_ready(Clock::duration patience);

 private:
  Result<void> set_generator_load_mode(bool on);
  Result<void> write_steps(const oci::OciSteps& steps);
  /// Waits until every group reports that its generator is ready for the next chunk, or that it is not. False at the
  /// time-out, when the capture stops, and when the device is gone.
  bool wait_oci_ready(bool expected, std::optional<std::chrono::milliseconds> timeout);
  void announce(Start start);
  void note_long_wait(bool expected, Clock::duration waited);
  /// Keeps the first few different notes.
  void push_unique_note(std::string note);

  const Tk800Device& device_;
  Tk800Link& link_;
  Locked<Tk800DeviceConfig>& config_;
  const std::atomic<bool>& stop_;
  const std::shared_ptr<GeneratorControl> control_;
  std::vector<std::string> notes_;
  Locked<Start> start_{Start::pending};
  std::condition_variable started_;
};

Result<void> set_generator_run(Tk800Link& link, bool run);
/// Lets a paused generator go on. It is stopped first, which the device needs before it starts again.
Result<void> tk800_resume_generator(Tk800Link& link);

}  // namespace korvane::tk800
