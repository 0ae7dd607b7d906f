/*
 * Fits a capture job to the DM70 and reads its single information row. A capture opens the device
 * in several attempts and hands the link over to the running capture, while the information read
 * opens just the link, once, and leaves repeated attempts to its caller.
 */
#include "device-hw/dm70/capture.h"
#include "workspace/drivers/driver.h"
#include "workspace/drivers/info_rows.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

// The config has one threshold, so only the logic level of group 0 is used.
dm70::Dm70Config config_of(const CaptureJob& job) {
  const auto [rate, samples] = job.sampling();
  return {.trigger = job.plan,
          .samples = samples,
          .sample_rate = static_cast<std::uint32_t>(rate),
          .pretrigger_ratio = static_cast<float>(job.position()),
          .threshold_mv = job.logic_level_millivolts(0),
          .repeat = job.normal_mode()};
}

StartResult start_capture(const CaptureJob& job) {
  auto link = TRY(open_device(job, [&] { return dm70::open_dm70(job.serial); }));
  return job.started(dm70::start_dm70_capture(std::move(link), config_of(job), job.workspace->data_gen));
}

Result<std::vector<DeviceInfoRow>> read_info_rows(const std::string& serial) {
  const auto link = TRY(dm70::open_dm70_link(serial));
  const dm70::Dm70Status status = TRY(link->read_status());
  return std::vector{plain_row("Software version", std::to_string(status.firmware_version))};
}

}  // namespace

const Driver DM70_DRIVER = {start_capture, read_info_rows};

}  // namespace korvane
