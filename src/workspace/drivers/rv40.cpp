/*
 * Connects RV40 devices to the workspace through a `Driver` of two functions: one opens the job's
 * device and starts a capture with the configuration from `rv_config_of`, the other opens a device
 * by its serial number to report its versions.
 */
#include "device-hw/rv40/capture.h"
#include "workspace/drivers/info_rows.h"
#include "workspace/drivers/rv_config.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

StartResult start_capture(const CaptureJob& job) {
  rv40::Rv40Device device = TRY(open_device(job, [&] { return rv40::open_rv40(job.serial); }));
  // The device is moved into the capture, so nothing here may use it afterwards.
  return job.started(rv40::start_rv40_capture(std::move(device), rv_config_of(job), job.workspace->data_gen));
}

Result<std::vector<DeviceInfoRow>> read_info_rows(const std::string& serial) {
  const rv40::Rv40Device device = TRY(rv40::open_rv40(serial));
  const auto [major, minor] = device.firmware_version();
  return std::vector{plain_row("Software version", fmt::format("{}.{}", major, minor)),
                     plain_row("Board revision", fmt::format("Rev {}", std::to_underlying(device.revision())))};
}

}  // namespace

const Driver RV40_DRIVER = {start_capture, read_info_rows};

}  // namespace korvane
