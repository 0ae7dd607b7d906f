// The seam between a workspace and a family of devices. Each family has one file here, which fits a client's request
// to its driver in device-hw/ and reads its information rows. (Its firmware goes through device-hw's own dispatch.)
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "device/family.h"
#include "device/trigger.h"
#include "protocol/devices.h"
#include "workspace/capture/record.h"

namespace korvane {

class Workspace;

struct StartedCapture {
  CaptureHandle handle;
  SampleSettings sampling;
  bool has_trigger = false;     ///< The device waits for the job's trigger.
  bool generation_run = false;  ///< The device only plays the generation rows.
};

/// A client's request to capture, on its way to a device.
struct CaptureJob {
  std::shared_ptr<Workspace> workspace;
  std::string serial;  ///< A demo device's id stands in its place.
  const DeviceModel* model;
  CaptureRequest request;
  std::optional<Sample> samples;
  std::optional<std::uint64_t> sample_rate;
  TriggerPlan plan;               ///< Not effective when the request has no trigger.
  std::uint64_t data_gen_before;  ///< The workspace's, when the request came.

  bool state_mode() const { return request.mode == "state"; }
  /// Whether the capture arms again after each trigger.
  bool normal_mode() const { return plan.is_effective() && request.trigger->mode == "normal"; }
  /// The share of the capture that lies before the trigger.
  double position() const;
  /// The request's rate and length, fitted to the model's rates and made at least 1.
  SampleSettings sampling() const;
  /// The logic level of a group of channels; 3300 when the request has none that makes sense.
  std::uint16_t logic_level_millivolts(std::size_t group) const;

  /// What a driver returns when its device captures as the job asks.
  StartedCapture started(CaptureHandle handle) const { return {std::move(handle), sampling(), plan.is_effective()}; }
};

struct StartFailure {
  std::string reason;
  /// What was wrong with the request; none when it was the device that failed.
  std::optional<RefusalSubject> refusal;
};

using StartResult = Result<StartedCapture, StartFailure>;

[[nodiscard]] inline std::unexpected<StartFailure> refuse(RefusalSubject subject, std::string reason) {
  return std::unexpected(StartFailure{std::move(reason), subject});
}

/// Both functions block, and are called with no lock held.
struct Driver {
  StartResult (*start_capture)(const CaptureJob& job);
  /// The rows that follow the model and the serial number, or the text of the driver's error.
  Result<std::vector<DeviceInfoRow>> (*read_info_rows)(const std::string& serial);
};

extern const Driver DEMO_DRIVER;
extern const Driver DM70_DRIVER;
extern const Driver NX_DRIVER;
extern const Driver RV40_DRIVER;
extern const Driver RV60_DRIVER;
extern const Driver TK800_DRIVER;

const Driver& driver_for(DeviceFamily family);

/// Converts as many of a request's entries as there are settings.
void fill_from(auto& settings, const auto& entries, auto convert) {
  for (std::size_t index = 0; index < std::min(settings.size(), entries.size()); ++index) {
    settings[index] = convert(entries[index]);
  }
}

/// Opens the job's device with `open()`, in up to three attempts.
template <typename Open>
Result<typename std::invoke_result_t<Open>::value_type, StartFailure> open_device(const CaptureJob& job, Open open) {
  constexpr int ATTEMPTS = 3;
  for (int attempt = 1;; ++attempt) {
    auto device = open();
    if (device) return *std::move(device);
    const std::string& sentence = device.error();
    log_line("hw open {} (attempt {}): {}", job.serial, attempt, sentence);
    std::this_thread::sleep_for(300ms);
    if (attempt == ATTEMPTS) return std::unexpected(StartFailure{"cannot open the device: " + sentence});
  }
}

}  // namespace korvane
