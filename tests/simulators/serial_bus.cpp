/*
 * Builds a small sysfs tree in a temporary folder and puts pseudo-terminals into it as USB serial
 * ports. A SimulatedPort opens a terminal, shows it on the bus under a name made from the
 * terminal's number, and takes it off again when destroyed. The server sees the tree only if it
 * starts with the environment from announce().
 */
#include "simulators/serial_bus.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/files.h"
#include "core/panic.h"
#include "core/platform/process.h"

namespace korvane {
namespace {

constexpr const char* PORTS = "sys/class/tty";

/// The library of the sanitizer that this program is built with, if any. It insists on being loaded first.
std::string sanitizer_library() {
  Dl_info owner{};
  const void* entry_point = dlsym(RTLD_DEFAULT, "__sanitizer_print_stack_trace");
  const bool found = entry_point != nullptr && dladdr(entry_point, &owner) != 0;
  // A sanitizer linked statically belongs to the program itself, whose name has no ".so", so
  // nothing needs preloading.
  return found && std::string_view(owner.dli_fname).contains(".so") ? owner.dli_fname : "";
}

bool is_readable(int descriptor, int patience_ms) {
  pollfd request{.fd = descriptor, .events = POLLIN};
  return poll(&request, 1, patience_ms) > 0;
}

// /dev/pts/7 becomes ttyACM7.
std::string port_name(const Path& device_file) { return "ttyACM" + device_file.filename().string(); }

}  // namespace

SerialBus::SerialBus() { create_folder(root_ / PORTS).value(); }

void SerialBus::announce(Environment& environment) const {
  environment["LD_PRELOAD"] = sanitizer_library() + " libumockdev-preload.so.0";
  environment["UMOCKDEV_DIR"] = root_.path();
}

void SerialBus::add_port(const std::string& name, const Path& device_file, std::string_view usb_serial) const {
  const Path hub = "sys/devices/usb1";
  root_.write(hub / "idVendor", "1d6b\n");
  // The hub has a serial of its own, so a search that climbs too far from a device without one
  // finds the wrong number.
  root_.write(hub / "serial", "7706250999\n");

  const Path device = hub / name;
  const Path port = device / "interface" / "tty" / name;
  root_.write(device / "idVendor", "0403\n");
  if (!usb_serial.empty()) root_.write(device / "serial", fmt::format("{}\n", usb_serial));
  root_.write(port / "uevent", fmt::format("MAJOR=166\nDEVNAME={}\n", device_file.lexically_relative("/dev").native()));
  // From the port's folder this leads to "interface", two levels up; the device's idVendor and
  // serial lie one level above that.
  fs::create_symlink("../..", root_ / port / "device");
  fs::create_symlink(Path("../../..") / port, root_ / PORTS / name);
}

void SerialBus::remove_port(const std::string& name) const {
  // The link goes first, so that the class folder does not list a port whose target is gone.
  fs::remove(root_ / PORTS / name);
  fs::remove_all(root_ / "sys/devices/usb1" / name);
}

SimulatedPort::SimulatedPort(const SerialBus& bus, std::string_view usb_serial) : bus_(bus) {
  constexpr int FLAGS = O_RDWR | O_NOCTTY | O_CLOEXEC;
  std::array<char, 64> name{};
  device_end_ = posix_openpt(FLAGS);
  // A failed posix_openpt() is caught here too, as unlockpt() rejects the descriptor -1.
  if (unlockpt(device_end_) != 0 || ptsname_r(device_end_, name.data(), name.size()) != 0) {
    panic("there is no pseudo-terminal: " + last_os_error());
  }
  device_file_ = name.data();
  host_end_ = open(name.data(), FLAGS);
  bus_.add_port(port_name(device_file_), device_file_, usb_serial);
}

SimulatedPort::~SimulatedPort() {
  bus_.remove_port(port_name(device_file_));
  close(device_end_);
  close(host_end_);
}

Bytes SimulatedPort::receive() const {
  if (!is_readable(device_end_, 1)) return {};
  Bytes bytes(4096);
  // A failed read gives -1, which counts as no bytes.
  bytes.resize(std::max<ssize_t>(read(device_end_, bytes.data(), bytes.size()), 0));
  return bytes;
}

void SimulatedPort::send(ByteView bytes) const {
  if (write(device_end_, bytes.data(), bytes.size()) != std::ssize(bytes)) panic(last_os_error());
}

// What the host has not read yet still waits at its end of the terminal, where a poll sees it
// without taking it.
bool SimulatedPort::drained() const { return !is_readable(host_end_, 0); }

}  // namespace korvane
