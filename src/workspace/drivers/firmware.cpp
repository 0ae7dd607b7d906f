// The firmware of a workspace's live device.
#include "device-hw/firmware.h"

#include "core/clock.h"
#include "core/panic.h"
#include "device-hw/busy_devices.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr std::string_view NO_DEVICE = "This workspace has no device attached.";
constexpr auto PROGRESS_PERIOD = 100ms;

// The demo is ruled out first so that it gets its own message rather than the general one for a
// missing serial.
Result<FirmwareCheck> check_firmware(const Workspace& workspace, const std::optional<std::string>& serial) {
  if (std::holds_alternative<const DemoModel*>(workspace.source())) {
    return fail("A demo workspace drives no device, so there is no firmware to check.");
  }
  if (!serial) return fail(NO_DEVICE);
  if (workspace.is_capturing()) {
    return fail("The device is capturing. Its firmware can only be checked once the capture has finished.");
  }
  return query_firmware_status(*serial);
}

/// Passes progress on to the clients: the end of a step always, the rest only now and then.
auto progress_relay(Workspace& workspace) {
  // The last send is set one period back so that the first report goes out at once. The lambda
  // keeps this time between calls, and holds the workspace by reference, so it must not outlive
  // it.
  return [&workspace, last_sent = Clock::now() - PROGRESS_PERIOD](const FirmwareProgress& progress) mutable {
    const auto now = Clock::now();
    // After a send at 0 ms, a report of 40 out of 100 at 60 ms is dropped, but 100 out of 100 at
    // 70 ms still goes out.
    if (progress.done < progress.total && now - last_sent < PROGRESS_PERIOD) return;
    last_sent = now;
    workspace.broadcast(to_json(msg::FirmwareProgress{progress.step, progress.done, progress.total}));
  };
}

Result<void> run_update(Workspace& workspace, bool force) {
  const std::optional<std::string> serial = workspace.device_serial();
  if (!serial) return fail(NO_DEVICE);
  if (workspace.is_capturing()) {
    return fail("The device is capturing. Its firmware can only be updated once the capture has finished.");
  }
  const DeviceFamily family = TRY(DeviceModel::required_for(*serial))->family;

  workspace.log("firmware update starting on {}", *serial);
  // Lives until the function returns, so the mark covers the whole update on success, failure and
  // cancel alike.
  const BusyDeviceMark busy(*serial);
  const FirmwareJob job{force, progress_relay(workspace), [&] { return workspace.firmware_cancel.load(); }};
  const FirmwareResult<void> updated = update_device_firmware(family, *serial, job);
  if (updated) return {};
  // A cancel is passed on as one fixed word in place of the error's own text.
  return std::unexpected(updated.error().kind == FirmwareError::Kind::cancelled ? "cancelled" : updated.error().text);
}

}  // namespace

msg::FirmwareStatus Workspace::firmware_status(RequestId request_id) const {
  const std::optional<std::string> serial = device_serial();
  msg::FirmwareStatus status{.id = request_id, .serial = serial.value_or("")};
  if (const DeviceModel* model = DeviceModel::from_serial(status.serial)) status.model = model->model_id;
  Result<FirmwareCheck> check = check_firmware(*this, serial);
  if (!check) {
    status.error = check.error();
    return status;
  }
  // One outdated image is enough to offer an update; an empty list counts as up to date.
  const bool up_to_date = std::ranges::all_of(check->rows, &FirmwareImageRow::up_to_date);
  status.release = std::move(check->release);
  status.state = up_to_date ? FirmwareState::up_to_date : FirmwareState::update_available;
  // The rows are moved away only now, because the state above is worked out from them.
  status.images = std::move(check->rows);
  return status;
}

// The exchange lets just one caller have the check, even when several ask at once. Without a
// serial it is not reached, so the turn is not used up.
bool Workspace::take_firmware_check() { return device_serial() && !firmware_check_taken_.exchange(true); }

void Workspace::update_firmware(bool force) {
  // This text stands if the guarded call ends before it assigns an outcome, so the clients hear of
  // a failure rather than a success.
  Result<void> outcome = fail("the firmware update panicked; see the server output");
  run_guarded([&] { outcome = run_update(*this, force); });
  // Released first: a client may capture as soon as it hears of the end.
  firmware_running = false;
  msg::FirmwareDone done;
  if (outcome) {
    log("firmware update done");
  } else {
    log("firmware update failed: {}", outcome.error());
    done.error = outcome.error();
  }
  broadcast(to_json(done));
}

}  // namespace korvane
