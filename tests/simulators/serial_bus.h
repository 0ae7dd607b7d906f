// Serial devices need no stand-in for a library: each sits on a pseudo-terminal. The server finds it in a stand-in for
// sysfs, to which umockdev's preloaded library leads it.
#pragma once

#include "core/bytes.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {

class SerialBus {
 public:
  SerialBus();

  /// Adds what makes the server see this bus's ports, and no others.
  void announce(Environment& environment) const;

  /// Shows a port of a USB device. An empty `usb_serial` stands for a device without one.
  void add_port(const std::string& name, const Path& device_file, std::string_view usb_serial) const;
  void remove_port(const std::string& name) const;

 private:
  TempDir root_;
};

/// The device's end of a serial port, which is on the bus for as long as this lives. It belongs to one thread.
class SimulatedPort {
 public:
  SimulatedPort(const SerialBus& bus, std::string_view usb_serial);
  SimulatedPort(const SimulatedPort&) = delete;
  ~SimulatedPort();

  /// What the host has written. It waits a moment for some.
  Bytes receive() const;
  void send(ByteView bytes) const;
  /// Whether the host has read all that was sent. What it has not is lost with the port.
  bool drained() const;

  const Path& device_file() const { return device_file_; }

 private:
  const SerialBus& bus_;
  int device_end_ = -1;
  int host_end_ = -1;  ///< Held open, so that the port outlasts the host's visits.
  Path device_file_;
};

}  // namespace korvane
