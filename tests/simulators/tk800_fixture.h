#pragma once

#include "simulators/device_fixture.h"
#include "simulators/tk800.h"

namespace korvane {

/// A server with one TK800 that plays a random signal, and a firmware bundle of three images.
class Tk800Test : public DeviceTest {
 protected:
  static constexpr const char* TK810 = "7708018000001";
  static constexpr const char* TK820 = "7708036000001";
  static constexpr const char* TK830 = "7708054000001";

  Tk800Test() {
    for (const auto& [name, content] : images) put_in_bundle("tk800/" + name, content);
    put_in_bundle("tk800/manifest.json", R"({"release":"3.0","images":[
        {"kind":"fpga","file":"core.bit","device_file":"core.bit","label":"Core"},
        {"kind":"mcu","file":"app.bin","device_file":"app.bin","label":"Controller"},
        {"kind":"fpga","file":"probe.bit","device_file":"probe.bit","label":"Probe"}]})");
  }

  void plug_in(const std::string& serial) {
    device = SimulatedTk800::attach(usb, d3xx, serial);
    device->state()->signal = signal;
  }

  /// Starts the server and opens a workspace on the device, which is plugged in first if it is not yet.
  Json connect(const std::string& serial, Environment environment = {}) {
    if (!device) plug_in(serial);
    start_server(std::move(environment));
    return open_device(serial);
  }

  /// The payloads of the requests of this type so far.
  std::vector<Bytes> requests(SimulatedTk800::Frame type) { return device->state()->requests[type]; }

  const KnownSignal signal = KnownSignal::random(54, 150'000, 400);
  const std::map<std::string, std::string> images = {{"core.bit", std::string(1000, 'c')},
                                                     {"app.bin", std::string(251, 'a')},
                                                     {"probe.bit", std::string(30'000, 'p')}};
  UsbBus& usb = host.add<UsbBus>();
  D3xxBus& d3xx = host.add<D3xxBus>();
  std::shared_ptr<SimulatedTk800> device;
};

}  // namespace korvane
