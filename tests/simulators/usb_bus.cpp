/*
 * Answers a program's libusb calls from simulated devices. Calls are handled under the lock,
 * except that a bulk transfer only copies its handle there and then talks to the device without
 * it. Devices are numbered by their place in the list and handles by a counter, and a handle keeps
 * the cable session in which it was opened.
 */
#include "simulators/usb_bus.h"

namespace korvane {
namespace {

// The numbers are libusb's own error codes.
const LibraryReply ACCESS_DENIED{-3};
const LibraryReply NO_DEVICE{-4};
const LibraryReply NOT_FOUND{-5};
const LibraryReply BUSY{-6};
const LibraryReply TIMED_OUT{-7};

}  // namespace

void UsbBus::announce(const Path& library, Environment& environment) const {
  std::string& folders = environment["LD_LIBRARY_PATH"];
  // The first folder gets no colon, because the dynamic loader would take the empty entry for the
  // current directory.
  folders += (folders.empty() ? "" : ":") + library.parent_path().string();
}

LibraryReply UsbBus::answer(const LibraryCall& call) {
  if (call.function != "libusb_bulk_transfer") return state_.lock()->answer(call);
  // The lock is released at the end of this statement, so a read that waits does not hold up other
  // calls.
  const Handle handle = state_.lock()->handles.at(call.numbers[0]);
  return transfer(handle, call);
}

LibraryReply UsbBus::State::answer(const LibraryCall& call) {
  const std::int64_t subject = call.numbers[0];
  if (call.function == "libusb_get_device_list") return list();
  if (call.function == "libusb_open") return open(devices.at(subject - 1));
  if (call.function == "libusb_get_device_descriptor") {
    const auto& description = devices.at(subject - 1)->description;
    return {.number = std::int64_t{description.vendor} << 16 | description.product};
  }
  // Closing comes before the connection check, so that it also works once the device is unplugged.
  if (call.function == "libusb_close") {
    handles.erase(subject);
    return {};
  }
  Handle& handle = handles.at(subject);
  if (!handle.is_connected()) return NO_DEVICE;
  if (call.function == "libusb_claim_interface") return claim(handle, call.numbers[1]);
  if (call.function == "libusb_release_interface") {
    handle.has_interface = false;
    return {};
  }
  const std::string serial = handle.device->serial();
  return {.data = {serial.begin(), serial.end()}};
}

LibraryReply UsbBus::State::list() const {
  LibraryReply reply;
  for (std::size_t index = 0; index < devices.size(); ++index) {
    // Numbers start at 1, and a device keeps its number while others are unplugged.
    if (devices[index]->cable.session()) reply.data.push_back(index + 1);
  }
  return reply;
}

LibraryReply UsbBus::State::open(const std::shared_ptr<SimulatedUsbDevice>& device) {
  const auto session = device->cable.session();
  if (!session) return NO_DEVICE;
  if (device->forbidden) return ACCESS_DENIED;
  // Handle numbers are not reused, so a closed one is not mistaken for a newer one.
  handles[++last_handle] = {device, session};
  return {.number = last_handle};
}

LibraryReply UsbBus::State::claim(Handle& handle, std::int64_t interface) const {
  if (interface != handle.device->description.interface) return NOT_FOUND;
  for (const auto& [number, other] : handles) {
    // A handle that is no longer connected does not keep the interface from being claimed again.
    if (other.device == handle.device && other.has_interface && other.is_connected()) return BUSY;
  }
  handle.has_interface = true;
  return {};
}

LibraryReply UsbBus::transfer(const Handle& handle, const LibraryCall& call) {
  const auto [number, endpoint, length, timeout] = call.numbers;
  SimulatedUsbDevice& device = *handle.device;
  if (!handle.is_connected()) return NO_DEVICE;
  if (handle.has_interface && endpoint == device.description.out_endpoint) {
    device.write(call.data);
    return {.number = length};
  }
  if (!handle.has_interface || endpoint != device.description.in_endpoint) return NOT_FOUND;

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
  while (handle.is_connected()) {
    Bytes bytes = device.read(length);
    // Initializers in braces are evaluated in order, so the size is taken before the bytes are
    // moved away.
    if (!bytes.empty()) return {.number = std::ssize(bytes), .data = std::move(bytes)};
    // Checked after the read, so that a timeout of 0 still reads once.
    if (Clock::now() >= deadline) return TIMED_OUT;
    std::this_thread::sleep_for(1ms);
  }
  return NO_DEVICE;
}

}  // namespace korvane
