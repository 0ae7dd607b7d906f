/*
 * Finds USB serial ports through sysfs and carries raw bytes over one of them. `open` claims the
 * port before it changes the line's settings, so a port that somebody else holds is left as it
 * was. The descriptor never blocks: `read` and `write` wait in `wait_for`, which bounds the time.
 * `write` ends in `await_sent`, so success means that the terminal's output queue has emptied.
 */
#include "core/platform/serial_port.h"

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "core/platform/process.h"
#include "core/text.h"

namespace korvane {
namespace {

constexpr auto WRITE_PATIENCE = 5s;

// Takes the result of a system call, negative for failure. The text comes from `errno`, so no
// other call may come between the two.
Result<void> os_result(int returned) {
  if (returned < 0) return std::unexpected(last_os_error());
  return {};
}

/// A port's USB device is the nearest of its ancestors in sysfs that has a vendor id.
std::optional<std::string> usb_serial_of(const Path& port) {
  std::error_code error;
  // A port with no device behind it gives an empty path here, so the loop does not run and the
  // port has no serial.
  Path folder = std::filesystem::canonical(port / "device", error);
  for (; folder.has_relative_path(); folder = folder.parent_path()) {
    if (!std::filesystem::exists(folder / "idVendor", error)) continue;
    const Result<std::string> serial = read_text_file(folder / "serial");
    // The search ends at this device even when it has no serial number: further up come the hubs,
    // whose numbers are not the port's.
    return serial ? std::optional(std::string(trim(*serial))) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> device_file_of(const Path& port) {
  constexpr std::string_view KEY = "DEVNAME=";
  const std::string properties = read_text_file(port / "uevent").value_or("");
  for (const std::string_view line : split(properties, '\n')) {
    // "DEVNAME=ttyACM0" gives "/dev/ttyACM0".
    if (line.starts_with(KEY)) return Path("/dev") / line.substr(KEY.size());
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<UsbSerialPort>> list_usb_serial_ports() {
  constexpr const char* PORTS_FOLDER = "/sys/class/tty";
  TRY(os_result(access(PORTS_FOLDER, R_OK)));
  std::vector<UsbSerialPort> ports;
  for (const Path& port : list_folder(PORTS_FOLDER)) {
    const std::optional<std::string> serial = usb_serial_of(port);
    if (!serial) continue;
    if (const auto name = device_file_of(port)) ports.push_back({*name, *serial});
  }
  return ports;
}

Result<std::optional<SerialPort>> SerialPort::open(const std::string& name) {
  // `O_NONBLOCK` keeps the opening from waiting for a carrier, and `O_NOCTTY` keeps the port from
  // becoming the controlling terminal. The object owns the descriptor at once, so each early
  // return closes it.
  SerialPort port(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (port.descriptor_ < 0 && errno == EBUSY) return std::nullopt;
  TRY(os_result(port.descriptor_));

  // Exclusive mode does not keep the administrator out, and the lock only those who ask for it. So it takes both.
  const int locked = flock(port.descriptor_, LOCK_EX | LOCK_NB);
  if (locked < 0 && errno == EWOULDBLOCK) return std::nullopt;
  TRY(os_result(locked));
  TRY(os_result(ioctl(port.descriptor_, TIOCEXCL)));
  // Set only once the mode is ours, so that a failed `open` does not end the exclusive mode of
  // another holder.
  port.exclusive_ = true;

  TRY(port.set_up_line());
  return port;
}

SerialPort::~SerialPort() {
  // The mode belongs to the terminal, not to the descriptor, so it is ended while the descriptor
  // is still open. A port that was moved from has neither and skips both steps.
  if (exclusive_) ioctl(descriptor_, TIOCNXCL);
  if (descriptor_ >= 0) close(descriptor_);
}

// `into` must have room, since a count of 0 is taken for a device that has gone.
Result<std::size_t> SerialPort::read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) {
  if (!TRY(wait_for(POLLIN, timeout))) return 0;
  const ssize_t count = TEMP_FAILURE_RETRY(::read(descriptor_, into.data(), into.size()));
  if (count > 0) return count;
  if (count < 0 && errno == EAGAIN) return 0;
  // A port whose device has gone reads as ended. Everything else that is tried on it fails with this error.
  if (count == 0) errno = EIO;
  return std::unexpected(last_os_error());
}

Result<void> SerialPort::write(ByteView bytes) {
  while (!bytes.empty()) {
    // The patience starts anew on each turn, so a long write may take more than 5 s in all while
    // the device keeps taking bytes.
    if (!TRY(wait_for(POLLOUT, WRITE_PATIENCE))) return give_up_writing();
    const ssize_t count = TEMP_FAILURE_RETRY(::write(descriptor_, bytes.data(), bytes.size()));
    if (count < 0 && errno != EAGAIN) return std::unexpected(last_os_error());
    if (count > 0) bytes = bytes.subspan(count);
  }
  return await_sent();
}

Result<void> SerialPort::discard_input() { return os_result(tcflush(descriptor_, TCIFLUSH)); }

Result<void> SerialPort::set_up_line() {
  termios line{};
  TRY(os_result(tcgetattr(descriptor_, &line)));
  cfmakeraw(&line);
  // `cfmakeraw` sets 8 bits without parity but leaves these: one stop bit, no hardware flow
  // control, modem lines ignored, receiver on.
  line.c_cflag = (line.c_cflag & ~(CSTOPB | CRTSCTS)) | CLOCAL | CREAD;
  line.c_iflag &= ~(IXOFF | IXANY);
  TRY(os_result(cfsetspeed(&line, B115200)));
  return os_result(tcsetattr(descriptor_, TCSANOW, &line));
}

Result<bool> SerialPort::wait_for(short event, std::chrono::milliseconds timeout) {
  pollfd request{.fd = descriptor_, .events = event};
  const int ready = TEMP_FAILURE_RETRY(poll(&request, 1, static_cast<int>(timeout.count())));
  TRY(os_result(ready));
  // `poll` also reports a hang-up or an error as ready, which the read or write that follows then
  // meets.
  return ready > 0;
}

/// The system's own call for this would wait for a stuck device for ever.
Result<void> SerialPort::await_sent() {
  // One deadline covers the whole queue here, even if it is shrinking.
  const auto deadline = Clock::now() + WRITE_PATIENCE;
  while (Clock::now() < deadline) {
    int unsent = 0;
    TRY(os_result(ioctl(descriptor_, TIOCOUTQ, &unsent)));
    if (unsent == 0) return {};
    std::this_thread::sleep_for(100us);
  }
  return give_up_writing();
}

// Part of the bytes may have gone out already, and the caller is not told how many.
std::unexpected<std::string> SerialPort::give_up_writing() {
  // Closing the port would wait for these bytes too.
  tcflush(descriptor_, TCOFLUSH);
  return fail("the write timed out");
}

}  // namespace korvane
