#pragma once

#include "device-hw/d2xx_device.h"
#include "device-hw/nx/config.h"

namespace korvane::nx {

/// What follows it says what the device's engine is to do.
inline constexpr std::uint8_t CONTROL = 0xF0;

enum class Control : std::uint8_t {
  rest = 0,
  capture = 1,
  play_looped = 2,
  capture_and_play = 3,
  load_pattern = 5,
  send_memory = 6,
  play_once = 7,
};

/// The FPGA holds two images, and the host talks to whichever runs.
enum class Image { bootloader, application };

struct NxVersion {
  /// From the first byte of the answer to a version request.
  static Result<NxVersion> decode(std::uint8_t byte);

  Image image;
  int major;
  int minor;
};

/// An open NX, used by one thread at a time. Destroying it closes the device.
class NxDevice {
 public:
  NxDevice(D2xxDevice bridge, const DeviceModel& model) : bridge_(std::move(bridge)), model_(&model) {}

  /// The last step of opening: sees to it that the application runs, restarting it if it does not answer.
  Result<void> start();

  Result<void> control(Control what);
  /// Ends whatever the device does, and drops what it has sent.
  Result<void> reset();

  D2xxDevice& bridge() { return bridge_; }
  const DeviceModel& model() const { return *model_; }
  NxVersion app_version() const { return app_version_; }
  /// Known only when opening went through the bootloader.
  std::optional<NxVersion> boot_version() const { return boot_version_; }

 private:
  /// The first byte of the answer; none when the device gives none.
  Result<std::optional<std::uint8_t>> request_version();
  Result<NxVersion> read_version();
  Result<void> require_valid_firmware();
  Result<void> reach_bootloader();
  Result<void> switch_to(Image image);
  Result<void> send_idle(FrameFlags flags);
  Result<void> settle();

  D2xxDevice bridge_;
  const DeviceModel* model_;
  NxVersion app_version_{};
  std::optional<NxVersion> boot_version_;
};

Result<NxDevice> open_nx(const std::string& serial);

}  // namespace korvane::nx
