/*
 * Turns the D2XX bridges into device rows, one family per call. Both public functions run
 * `list_family`, which asks the library for every bridge and keeps those whose serial belongs to
 * the wanted family.
 */
#include "device-hw/d2xx_listing.h"

#include <atomic>

#include "core/log.h"
#include "device-hw/d2xx.h"

namespace korvane {
namespace {

void report_d2xx_unavailable_once(std::string_view reason) {
  // Shared by both families, so the two together log one line.
  static std::atomic<bool> reported = false;
  if (!reported.exchange(true)) log_line("hotplug: RV40 and NX enumeration unavailable ({})", reason);
}

Result<void> list_family(DeviceRows& rows, const DeviceRows& previous, DeviceFamily family) {
  const Result<const D2xxLibrary*> library = d2xx_library();
  if (!library) {
    report_d2xx_unavailable_once(library.error());
    return {};
  }
  const auto entries = TRY(d2xx_list_devices(**library));
  if (!entries) {
    // The bridges could not be listed while one is open, so the known rows are carried over rather
    // than vanishing.
    keep_family_rows(rows, previous, family);
    return {};
  }
  for (const auto& [serial, description] : *entries) {
    const DeviceModel* model = DeviceModel::from_serial(serial);
    if (model == nullptr || model->family != family) continue;
    push_device_row(rows, serial, family == DeviceFamily::nx ? model->model_name : description);
  }
  return {};
}

}  // namespace

Result<void> list_rv40_devices(DeviceRows& rows, const DeviceRows& previous) {
  return list_family(rows, previous, DeviceFamily::rv40);
}

Result<void> list_nx_devices(DeviceRows& rows, const DeviceRows& previous) {
  return list_family(rows, previous, DeviceFamily::nx);
}

}  // namespace korvane
