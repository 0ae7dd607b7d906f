// The little of libusb that the drivers need: finding a device by its serial number, and bulk transfers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/result.h"

struct libusb_device_handle;

namespace korvane {

struct UsbId {
  std::uint16_t vendor;
  std::uint16_t product;
};

/// Why a transfer failed.
struct UsbFailure {
  int code;

  bool timed_out() const;
  bool disconnected() const;
};

std::string to_string(UsbFailure failure);

/// The serial numbers of the devices with this id, in the bus's order. A device whose serial cannot be read is left
/// out.
Result<std::vector<std::string>> list_usb_serials(UsbId id);

/// One claimed interface of an open device. Threads may use different endpoints at the same time.
class UsbInterface {
 public:
  /// None when no device has this id and serial.
  static Result<std::optional<UsbInterface>> open(UsbId id, std::string_view serial, int number);

  /// Returns how many bytes came. A time-out is a failure only when none did.
  Result<std::size_t, UsbFailure> read(std::uint8_t endpoint, std::span<std::uint8_t> into,
                                       std::chrono::milliseconds timeout) const;
  Result<void, UsbFailure> write(std::uint8_t endpoint, ByteView bytes, std::chrono::milliseconds timeout) const;

 private:
  struct Release {
    int number;
    void operator()(libusb_device_handle* handle) const;
  };

  UsbInterface(libusb_device_handle* handle, int number) : handle_(handle, Release{number}) {}

  std::unique_ptr<libusb_device_handle, Release> handle_;
};

}  // namespace korvane
