// Finding DM70s among the system's serial ports.
#pragma once

#include "device-hw/device_rows.h"

namespace korvane::dm70 {

struct Dm70Port {
  std::string serial;
  std::string port_name;
};

/// A USB serial number may be the device's, which is all digits, with the letter of a port behind it.
std::string_view serial_of_port(std::string_view usb_serial);

Result<std::vector<Dm70Port>> list_dm70_ports();

Result<void> list_dm70_devices(DeviceRows& rows, const DeviceRows& previous);

/// Says of a failure that it is the serial port's.
template <typename T>
Result<T> on_port(Result<T> result) {
  if (!result) return fail("serial port: {}", result.error());
  return result;
}

}  // namespace korvane::dm70
