/*
 * Picks the DM70s out of the system's USB serial ports by the family of their serial, and turns
 * them into device rows.
 */
#include "device-hw/dm70/listing.h"

#include "core/platform/serial_port.h"
#include "core/text.h"

namespace korvane::dm70 {

std::string_view serial_of_port(std::string_view usb_serial) {
  const std::size_t digits = usb_serial.find_first_not_of("0123456789");
  // "12345A" has its first non-digit at 5, the last index, and becomes "12345". Plain digits, an
  // empty string or "A" come back unchanged.
  if (digits == 0 || usb_serial.empty() || digits != usb_serial.size() - 1) return usb_serial;
  const char last = to_lower(usb_serial).back();
  return last >= 'a' && last <= 'z' ? usb_serial.substr(0, digits) : usb_serial;
}

Result<std::vector<Dm70Port>> list_dm70_ports() {
  const std::vector<UsbSerialPort> usb_ports = TRY(on_port(list_usb_serial_ports()));
  std::vector<Dm70Port> ports;
  for (const auto& [name, usb_serial] : usb_ports) {
    const std::string_view serial = serial_of_port(usb_serial);
    // The view points into `usb_ports`, hence the copy.
    if (family_from_serial(serial) == DeviceFamily::dm70) ports.push_back({std::string(serial), name});
  }
  return ports;
}

Result<void> list_dm70_devices(DeviceRows& rows, const DeviceRows& /*previous*/) {
  const std::vector<Dm70Port> ports = TRY(list_dm70_ports());
  for (const Dm70Port& port : ports) push_device_row(rows, port.serial, "DM70");
  return {};
}

}  // namespace korvane::dm70
