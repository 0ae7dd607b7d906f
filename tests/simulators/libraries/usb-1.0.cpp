// Stands in for libusb. `UsbBus` answers its calls; a device and a handle are its numbers for them.
#include <libusb.h>

#include "simulators/libraries/forward.h"

namespace korvane {
namespace {

// The subject is a device or a handle, sent as the number that it stands for. A third number is
// needed for the timeout of a transfer.
LibraryReply call(const char* function, const void* subject, std::int64_t first = 0, std::int64_t second = 0,
                  std::int64_t third = 0, Bytes data = {}) {
  return call_host(
      {"usb-1.0", function, {reinterpret_cast<std::intptr_t>(subject), first, second, third}, std::move(data)});
}

}  // namespace

extern "C" {

// Any non-null context will do, as no function here looks at it.
int libusb_init(libusb_context** context) {
  *context = reinterpret_cast<libusb_context*>(1);
  return LIBUSB_SUCCESS;
}

const char* libusb_strerror(int code) {
  if (code == LIBUSB_ERROR_ACCESS) return "Access denied (insufficient permissions)";
  return code == LIBUSB_ERROR_BUSY ? "Resource busy" : "Other error";
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  // Each byte of the reply is the number of one device. It becomes the device's pointer, so 0
  // cannot serve as a number: it would look like the end of the list.
  const Bytes numbers = call(__func__, nullptr).data;
  *list = new libusb_device* [numbers.size() + 1] {};
  std::ranges::transform(numbers, *list, [](std::intptr_t number) { return reinterpret_cast<libusb_device*>(number); });
  // The list has one more element, left null as its terminator, which is not counted.
  return std::ssize(numbers);
}

// The devices are mere numbers with no reference counts, so the flag for releasing them is ignored
// and just the array goes.
void libusb_free_device_list(libusb_device** list, int) { delete[] list; }

int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
  // One number carries both IDs: 0x12345678 gives vendor 0x1234 and product 0x5678. The serial's
  // index must not be 0, which in USB means that there is no such string.
  const LibraryReply reply = call(__func__, device);
  *descriptor = {.idVendor = static_cast<std::uint16_t>(reply.number >> 16),
                 .idProduct = static_cast<std::uint16_t>(reply.number),
                 .iSerialNumber = 3};
  return reply.status;
}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
  const LibraryReply reply = call(__func__, device);
  *handle = reinterpret_cast<libusb_device_handle*>(reply.number);
  return reply.status;
}

void libusb_close(libusb_device_handle* handle) { call(__func__, handle); }

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, std::uint8_t, unsigned char* text, int) {
  const LibraryReply reply = call(__func__, handle);
  std::ranges::copy(reply.data, text);
  // As in libusb, one return value serves as the error or as the length of the text.
  return reply.status != 0 ? reply.status : std::ssize(reply.data);
}

int libusb_claim_interface(libusb_device_handle* handle, int number) { return call(__func__, handle, number).status; }
int libusb_release_interface(libusb_device_handle* handle, int number) { return call(__func__, handle, number).status; }

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned timeout) {
  const bool is_read = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
  // A read sends no data but tells the length; a write sends both. The reply to a write must carry
  // no data, since the copy below would put it into the caller's buffer.
  const LibraryReply reply = call(__func__, handle, endpoint, length, timeout, {data, data + (is_read ? 0 : length)});
  std::ranges::copy(reply.data, data);
  *transferred = reply.number;
  return reply.status;
}

}  // extern "C"

}  // namespace korvane
