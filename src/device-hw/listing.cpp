/*
 * Builds the device list by letting one function per family append to the same rows, RV60s first,
 * and then merging in the busy devices. Failures of the families in the table are remembered
 * between calls so that a lasting one is logged once. Simulated lists are parsed into the same
 * kind of rows.
 */
#include "device-hw/listing.h"

#include <map>

#include "core/locked.h"
#include "core/log.h"
#include "core/text.h"
#include "device-hw/busy_devices.h"
#include "device-hw/d2xx_listing.h"
#include "device-hw/d3xx.h"
#include "device-hw/dm70/listing.h"
#include "device-hw/rv60/listing.h"
#include "device-hw/tk800/listing.h"

namespace korvane {
namespace {

struct FamilyListing {
  std::string_view family_name;
  /// Appends the family's devices to `rows`.
  Result<void> (*list)(DeviceRows& rows, const DeviceRows& previous);
};

/// In the order of their rows, after the RV60s.
constexpr FamilyListing FAMILY_LISTINGS[] = {
    {"RV40", list_rv40_devices},
    {"NX", list_nx_devices},
    {"TK800", tk800::list_tk800_devices},
    {"DM70", dm70::list_dm70_devices},
};

}  // namespace

void log_bridge_libraries() {
  if (d3xx_libraries().empty()) {
    log_line(
        "hotplug: no FTD3XX library loaded, so RV60 and TK800 data links are unavailable; RV40, NX, DM70 and TK800 "
        "controllers are still detected");
  }
  for (const D3xxLibrary& library : d3xx_libraries()) log_line("hotplug: using {}", library.path.native());
}

std::optional<DeviceRows> list_connected_devices(const DeviceRows& previous) {
  if (!d3xx_open_devices().empty()) return std::nullopt;
  DeviceRows rows;
  if (!rv60::list_rv60_devices(rows)) return std::nullopt;
  // A family's failure is logged as it begins or changes, not at every listing.
  static Locked<std::map<std::string_view, std::string>> failures;
  for (const auto& [family_name, list] : FAMILY_LISTINGS) {
    const Result<void> listed = list(rows, previous);
    // Locked only after `list` has returned, so the lock is not held while a library is being
    // asked.
    const auto failed = failures.lock();
    if (listed) {
      // Forgetting the failure lets the same error be logged again if it returns after a success.
      failed->erase(family_name);
    } else if (std::string& last = (*failed)[family_name]; last != listed.error()) {
      // A family without an entry gets an empty string from `operator[]`, so its first error text
      // differs and is logged.
      last = listed.error();
      log_line("hotplug: {} enumeration unavailable ({})", family_name, listed.error());
    }
  }
  merge_busy_devices(rows, previous);
  return rows;
}

DeviceRows parse_simulated_devices(std::string_view list) {
  DeviceRows rows;
  for (const std::string_view item : split(list, ',')) {
    // An empty list, a doubled comma or a trailing one adds no row.
    if (item.empty()) continue;
    const std::size_t colon = item.find(':');
    // Without a colon, `colon` is `npos` and the first `substr` takes the whole item, described as
    // RV60. "7708018000001:TK810" splits into the serial and "TK810".
    push_device_row(rows, item.substr(0, colon), colon == item.npos ? "RV60" : item.substr(colon + 1));
  }
  return rows;
}

}  // namespace korvane
