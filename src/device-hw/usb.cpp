#include "device-hw/usb.h"

#include <mutex>

#include <libusb.h>

#include "core/locked.h"
#include "core/log.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"

namespace korvane {
namespace {

using Handle = std::unique_ptr<libusb_device_handle, decltype(&libusb_close)>;

/// A device with the wanted id.
struct Candidate {
  Handle handle{nullptr, libusb_close};
  int open_error = 0;
  std::optional<std::string> serial;
};

std::unexpected<std::string> library_failure(int code) { return fail("{}", libusb_strerror(code)); }

/// Why libusb would not start, where the system says. It starts a thread of its own for the events of the bus, which
/// fails as "Other error".
std::string why_not_started(int code) {
  if (code != LIBUSB_ERROR_OTHER) return "";
  const Result<std::jthread> thread = try_start_thread("usb-check", [] {});
  return thread ? "" : fmt::format(", as it starts a thread of its own and {}", thread.error());
}

/// Made by the first call that succeeds, and kept: threads may be in a transfer when the process ends. Until then each
/// call tries again, and the log says once that libusb would not start, and why.
Result<libusb_context*> usb_context() {
  struct Context {
    libusb_context* made = nullptr;
    bool is_refusal_logged = false;
  };
  static Locked<Context> shared;
  const auto context = shared.lock();
  if (context->made != nullptr) return context->made;
  libusb_context* created = nullptr;
  if (const int code = libusb_init(&created)) {
    if (!std::exchange(context->is_refusal_logged, true)) {
      log_line("usb: no device on USB can be listed or opened until libusb starts, which it would not ({}){}",
               libusb_strerror(code), why_not_started(code));
    }
    return library_failure(code);
  }
  if (context->is_refusal_logged) log_line("usb: libusb has started");
  context->made = created;
  return created;
}

/// A serial number is a string descriptor, which only an open device tells.
Candidate open_candidate(libusb_device* device, std::uint8_t serial_index) {
  Candidate candidate;
  libusb_device_handle* handle = nullptr;
  candidate.open_error = libusb_open(device, &handle);
  if (candidate.open_error != 0) return candidate;
  candidate.handle.reset(handle);
  std::array<std::uint8_t, 256> text;
  const int length = libusb_get_string_descriptor_ascii(handle, serial_index, text.data(), text.size());
  if (length > 0) candidate.serial = to_utf8_lossy(text_of(std::span(text).first(length)));
  return candidate;
}

Result<std::vector<Candidate>> open_candidates(UsbId id) {
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(TRY(usb_context()), &devices);
  if (count < 0) return library_failure(static_cast<int>(count));
  const ScopeExit free_list([&] { libusb_free_device_list(devices, 1); });

  std::vector<Candidate> candidates;
  for (libusb_device* device : std::span(devices, count)) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
    if (descriptor.idVendor != id.vendor || descriptor.idProduct != id.product) continue;
    if (descriptor.iSerialNumber != 0) candidates.push_back(open_candidate(device, descriptor.iSerialNumber));
  }
  return candidates;
}

/// Without this line a missing udev rule would look like a missing device.
void report_denied_once(UsbId id) {
  static std::once_flag reported;
  std::call_once(reported, [&] { log_line("usb: no permission to open device {:04x}:{:04x}", id.vendor, id.product); });
}

}  // namespace

bool UsbFailure::timed_out() const { return code == LIBUSB_ERROR_TIMEOUT; }
bool UsbFailure::disconnected() const { return code == LIBUSB_ERROR_NO_DEVICE; }

std::string to_string(UsbFailure failure) {
  switch (failure.code) {
    case LIBUSB_ERROR_TIMEOUT:
      return "Cancelled";
    case LIBUSB_ERROR_PIPE:
      return "Stall";
    case LIBUSB_ERROR_NO_DEVICE:
      return "Disconnected";
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_OVERFLOW:
      return "Fault";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "InvalidArgument";
    default:
      return fmt::format("Unknown({})", failure.code);
  }
}

Result<std::vector<std::string>> list_usb_serials(UsbId id) {
  std::vector<std::string> serials;
  for (const Candidate& candidate : TRY(open_candidates(id))) {
    if (candidate.serial) serials.push_back(*candidate.serial);
    if (candidate.open_error == LIBUSB_ERROR_ACCESS) report_denied_once(id);
  }
  return serials;
}

Result<std::optional<UsbInterface>> UsbInterface::open(UsbId id, std::string_view serial, int number) {
  int open_error = 0;
  for (Candidate& candidate : TRY(open_candidates(id))) {
    if (candidate.open_error != 0) open_error = candidate.open_error;
    if (candidate.serial != serial) continue;
    if (const int code = libusb_claim_interface(candidate.handle.get(), number)) return library_failure(code);
    return UsbInterface(candidate.handle.release(), number);
  }
  // A device that would not open may be the one.
  if (open_error != 0) return library_failure(open_error);
  return std::nullopt;
}

Result<std::size_t, UsbFailure> UsbInterface::read(std::uint8_t endpoint, std::span<std::uint8_t> into,
                                                   std::chrono::milliseconds timeout) const {
  int count = 0;
  const UsbFailure outcome{
      libusb_bulk_transfer(handle_.get(), endpoint, into.data(), into.size(), &count, timeout.count())};
  if (outcome.code == 0 || (outcome.timed_out() && count > 0)) return count;
  return std::unexpected(outcome);
}

Result<void, UsbFailure> UsbInterface::write(std::uint8_t endpoint, ByteView bytes,
                                             std::chrono::milliseconds timeout) const {
  int count = 0;
  auto* data = const_cast<std::uint8_t*>(bytes.data());
  const int code = libusb_bulk_transfer(handle_.get(), endpoint, data, bytes.size(), &count, timeout.count());
  if (code != 0) return std::unexpected(UsbFailure{code});
  return {};
}

void UsbInterface::Release::operator()(libusb_device_handle* handle) const {
  libusb_release_interface(handle, number);
  libusb_close(handle);
}

}  // namespace korvane
