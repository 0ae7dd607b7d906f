#include "device-hw/rv60/listing.h"

#include "device-hw/d3xx.h"

namespace korvane::rv60 {

bool list_rv60_devices(DeviceRows& rows) {
  bool listed = d3xx_libraries().empty();
  for (const D3xxLibrary& library : d3xx_libraries()) {
    const auto entries = d3xx_enumerate(library, DeviceModel::from_id("rv60")->product_code);
    if (!entries) continue;
    for (const auto& [serial, description] : *entries) push_device_row(rows, serial, description);
    listed = true;
  }
  return listed;
}

}  // namespace korvane::rv60
