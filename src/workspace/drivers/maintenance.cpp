/*
 * Runs the two production commands, the reset of bridges and the change of a serial number, and
 * turns each result into a reply. Both look up the model first, then mark the device as busy, then
 * work with retries, so a serial of no known model fails before anything is marked or opened.
 */
#include "workspace/drivers/maintenance.h"

#include "device-hw/busy_devices.h"
#include "device-hw/retry.h"
#include "device-hw/tk800/production.h"

namespace korvane {
namespace {

Result<void> reset_bridges(const cmd::FtdiReset& command) {
  const DeviceModel* model = TRY(DeviceModel::required_for(command.serial));
  const BusyDeviceMark busy(command.serial);
  return with_device_retries([&]() -> Result<void> {
    if (model->family != DeviceFamily::tk800) {
      return fail("{} has no FT601 bridge to reset per group", model->model_name);
    }
    return tk800::reset_tk800_groups(command.serial, command.groups, command.held);
  });
}

Result<void> set_serial(const cmd::SetDeviceSerial& command) {
  const DeviceModel* model = TRY(DeviceModel::required_for(command.serial));
  const BusyDeviceMark busy(command.serial);
  // The device comes back under its new number, so both numbers are marked for as long as the job
  // runs.
  const BusyDeviceMark busy_when_back(command.new_serial);
  return with_device_retries([&]() -> Result<void> {
    if (model->family != DeviceFamily::tk800) {
      return fail("{} is not given its serial number this way", model->model_name);
    }
    return tk800::set_tk800_serial(command.serial, command.new_serial);
  });
}

}  // namespace

msg::FtdiResetDone ftdi_reset_job(const cmd::FtdiReset& command) {
  const Result<void> reset = reset_bridges(command);
  if (!reset) return {.id = command.id, .error = reset.error()};
  return {.id = command.id};
}

msg::DeviceSerialSet set_device_serial_job(const cmd::SetDeviceSerial& command) {
  const Result<void> set = set_serial(command);
  // The reply names the serial that the device should now answer to: the old one after a failure,
  // the new one after a success.
  if (!set) return {.id = command.id, .serial = command.serial, .error = set.error()};
  return {.id = command.id, .serial = command.new_serial};
}

}  // namespace korvane
