#pragma once

#include <fmt/core.h>

#include "simulators/device_fixture.h"
#include "simulators/dm70.h"
#include "simulators/nx.h"
#include "simulators/rv40.h"

namespace korvane {

/// Stands before `DeviceTest` among a fixture's bases, so that the ports outlast the server.
struct WithSerialBus {
  SerialBus serial_bus;
};

/// A server that sees a D2XX bus and serial ports, for RV40s, NXs and DM70s that play a random signal.
class Usb2Test : protected WithSerialBus, public DeviceTest {
 protected:
  template <typename Device>
  std::shared_ptr<Device> plug_in(std::string serial) {
    std::shared_ptr<Device> device;
    if constexpr (std::is_same_v<Device, SimulatedDm70>) {
      device = std::make_shared<Device>(serial_bus, std::move(serial));
    } else {
      device = std::make_shared<Device>(std::move(serial));
      bus.attach(device);
    }
    device->state()->signal = signal;
    return device;
  }

  void start_server(Environment environment = {}) {
    serial_bus.announce(environment);
    DeviceTest::start_server(std::move(environment));
  }

  /// Starts the server, and opens a workspace on the device. Returns the result of the firmware check.
  Json connect(std::string_view serial) {
    start_server();
    return open_device(serial);
  }

  /// The device's own rows as "label: value", or the failure to read them.
  std::vector<std::string> device_info() {
    const Json info = client().request("device_info");
    if (!info["error"].is_null()) return {info["error"].as_string()};
    std::vector<std::string> rows;
    for (const Json& row : info["rows"].as_array()) {
      rows.push_back(fmt::format("{}: {}", row["label"].as_string(), row["value"].as_string()));
    }
    return {rows.begin() + 2, rows.end()};
  }

  const KnownSignal signal = KnownSignal::random(9, 300'000, 400);
  D2xxBus& bus = host.add<D2xxBus>();
};

}  // namespace korvane
