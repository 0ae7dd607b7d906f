#pragma once

#include <vector>

#include "core/clock.h"
#include "simulators/host.h"

namespace korvane {

/// A device with one interface of two bulk endpoints. Any of the host's threads may call it, also at the same time.
class SimulatedUsbDevice {
 public:
  struct Description {
    std::uint16_t vendor;
    std::uint16_t product;
    int interface;
    int out_endpoint;
    int in_endpoint;
  };

  explicit SimulatedUsbDevice(Description description) : description(description) {}
  virtual ~SimulatedUsbDevice() = default;

  virtual std::string serial() = 0;
  virtual void write(ByteView bytes) = 0;
  /// Up to `most` bytes, without waiting. The bus asks again until there are some or the read times out.
  virtual Bytes read(std::size_t most) = 0;

  const Description description;
  Cable cable;
  std::atomic<bool> forbidden = false;  ///< The user may not open it.
};

/// libusb, and the devices that it sees. An interface has one owner at a time.
class UsbBus final : public SimulatedLibrary {
 public:
  void attach(std::shared_ptr<SimulatedUsbDevice> device) { state_.lock()->devices.push_back(std::move(device)); }

  std::string name() const override { return "usb-1.0"; }
  void announce(const Path& library, Environment& environment) const override;
  LibraryReply answer(const LibraryCall& call) override;

 private:
  struct Handle {
    std::shared_ptr<SimulatedUsbDevice> device;
    std::optional<std::uint64_t> session;
    bool has_interface = false;

    bool is_connected() const { return device->cable.session() == session; }
  };

  struct State {
    std::vector<std::shared_ptr<SimulatedUsbDevice>> devices;  ///< Their numbers count from 1.
    std::map<std::int64_t, Handle> handles;
    std::int64_t last_handle = 0;

    LibraryReply answer(const LibraryCall& call);
    LibraryReply list() const;
    LibraryReply open(const std::shared_ptr<SimulatedUsbDevice>& device);
    LibraryReply claim(Handle& handle, std::int64_t interface) const;
  };

  static LibraryReply transfer(const Handle& handle, const LibraryCall& call);

  Locked<State> state_;
};

}  // namespace korvane
