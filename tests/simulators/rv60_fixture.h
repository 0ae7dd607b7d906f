#pragma once

#include "simulators/device_fixture.h"
#include "simulators/rv60.h"

namespace korvane {

/// A server with one RV60 that plays a random signal, and a firmware bundle whose image is of version 6.
class Rv60Test : public DeviceTest {
 protected:
  static constexpr const char* SERIAL = "7707250000001";

  Rv60Test() {
    device->state()->signal = signal;
    bus.attach(device);
    offer_image(image);
  }

  void offer_image(std::string_view content) {
    put_in_bundle("rv60/main.bin", content);
    put_in_bundle("rv60/manifest.json", R"({"release":"2.1","images":[
        {"kind":"fpga","file":"main.bin","label":"FPGA Image","version":6}]})");
  }

  /// Starts the server, and opens a workspace on the device.
  Json connect(Environment environment = {}) {
    start_server(std::move(environment));
    return open_device(SERIAL);
  }

  const KnownSignal signal = KnownSignal::random(9, 300'000, 400);
  const std::string image = "\x06" + std::string(4095, 'x');
  D3xxBus& bus = host.add<D3xxBus>();
  const std::shared_ptr<SimulatedRv60> device = std::make_shared<SimulatedRv60>(SERIAL);
};

}  // namespace korvane
