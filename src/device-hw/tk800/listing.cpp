/*
 * Adds a row for each TK800 on USB that has none yet, then fills in its probes and start-up state
 * from the previous listing and, unless the device is busy, from a fresh status.
 */
#include "device-hw/tk800/listing.h"

#include "core/log.h"
#include "device-hw/busy_devices.h"
#include "device-hw/tk800/link.h"

namespace korvane::tk800 {
namespace {

void refresh_row(HwDeviceRow& row, const HwDeviceRow* previous) {
  if (previous != nullptr) {
    row.probes = previous->probes;
    row.booting = previous->booting;
  }
  if (is_device_busy(row.serial)) return;
  if (const auto status = tk800_probe(row.serial)) {
    row.probes = status->probe_kinds();
    row.booting = !status->cores_started();
  } else if (previous == nullptr) {
    // Only a device without an earlier row gets here, so one that stays silent is logged once, as
    // long as the caller passes its last rows as `previous`.
    row.booting = true;
    log_line("hotplug: cannot read {}'s status ({})", row.serial, status.error());
  }
}

}  // namespace

Result<void> list_tk800_devices(DeviceRows& rows, const DeviceRows& previous) {
  for (const std::string& serial : TRY(list_tk800_controller_serials())) {
    if (family_from_serial(serial) != DeviceFamily::tk800 || find_device_row(rows, serial) != nullptr) continue;
    push_device_row(rows, serial, DeviceModel::from_serial(serial)->model_id);
    refresh_row(rows.back(), find_device_row(previous, serial));
  }
  return {};
}

}  // namespace korvane::tk800
