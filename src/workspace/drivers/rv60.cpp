/*
 * Connects RV60 devices to the workspace through a `Driver` that starts captures and reads the
 * device's versions, clock lock and memory health.
 */
#include "device-hw/rv60/capture.h"
#include "workspace/drivers/info_rows.h"
#include "workspace/drivers/rv_config.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

StartResult start_capture(const CaptureJob& job) {
  auto device = TRY(open_device(job, [&] { return rv60::open_rv60(job.serial); }));
  return job.started(rv60::start_rv60_capture(std::move(device), rv_config_of(job), job.workspace->data_gen));
}

Result<std::vector<DeviceInfoRow>> read_info_rows(const std::string& serial) {
  const auto device = TRY(rv60::open_rv60(serial));
  // Every row below comes from this one status word, so if waiting for it fails, the caller gets
  // the error and no rows at all.
  const rv60::GpioStatusWord status = TRY(device->wait_gpio_status(2s));
  std::vector<DeviceInfoRow> rows{plain_row("Software version", std::to_string(status.software_version)),
                                  plain_row("Hardware version", std::to_string(status.hardware_version)),
                                  lock_state_row("Sampling clock", status.clock_locked)};
  // The number of rows follows the banks in the status word. A bank that is not ok reads FAULT and
  // marks its row unhealthy.
  for (std::size_t bank = 0; bank < status.memory_bank_ok.size(); ++bank) {
    const bool ok = status.memory_bank_ok[bank];
    rows.push_back({.label = memory_bank_label(bank), .value = ok ? "OK" : "FAULT", .healthy = ok});
  }
  return rows;
}

}  // namespace

const Driver RV60_DRIVER = {start_capture, read_info_rows};

}  // namespace korvane
