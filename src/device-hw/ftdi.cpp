/*
 * Helpers around the FTDI driver libraries: they read device entries, name status codes, list
 * where a library may lie, and check transfer lengths. `OpenDevices` keeps the serials of open
 * devices, so that one is not opened twice. The opening and closing themselves come in as
 * callbacks, which run while the turn is held.
 */
#include "device-hw/ftdi.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/platform/process.h"
#include "core/text.h"

namespace korvane {

Result<FtdiDeviceEntry, FtdiStatus> ftdi_device_entry(FtdiGetDeviceInfoDetail* get_detail, std::uint32_t index,
                                                      FtdiHandle* handle) {
  std::uint32_t flags = 0;
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t location = 0;
  std::array<char, 512> serial{};
  std::array<char, 512> description{};
  const FtdiStatus status = get_detail(index, &flags, &type, &id, &location, serial.data(), description.data(), handle);
  // The bare status is returned, so that the caller can put it into words.
  if (status != 0) return std::unexpected(status);
  return FtdiDeviceEntry{ftdi_text(serial), ftdi_text(description)};
}

std::optional<std::string_view> ftdi_status_name(FtdiStatus status, std::span<const std::string_view> later_names) {
  static constexpr std::string_view NAMES[] = {"OK",
                                               "INVALID_HANDLE",
                                               "DEVICE_NOT_FOUND",
                                               "DEVICE_NOT_OPENED",
                                               "IO_ERROR",
                                               "INSUFFICIENT_RESOURCES",
                                               "INVALID_PARAMETER",
                                               "INVALID_BAUD_RATE",
                                               "DEVICE_NOT_OPENED_FOR_ERASE",
                                               "DEVICE_NOT_OPENED_FOR_WRITE",
                                               "FAILED_TO_WRITE_DEVICE",
                                               "EEPROM_READ_FAILED",
                                               "EEPROM_WRITE_FAILED",
                                               "EEPROM_ERASE_FAILED",
                                               "EEPROM_NOT_PRESENT",
                                               "EEPROM_NOT_PROGRAMMED",
                                               "INVALID_ARGS",
                                               "NOT_SUPPORTED"};
  // These names cover the codes 0 to 17. `later_names` carries on from there, so code 18 is its
  // first entry, and a code beyond both lists has no name.
  if (status < std::size(NAMES)) return NAMES[status];
  const std::size_t later = status - std::size(NAMES);
  return later < later_names.size() ? std::optional(later_names[later]) : std::nullopt;
}

// The order is the order of preference: the file that the user names, the folder that the user
// names, the bare file name, then the program's folder and the one above it. None is tested for
// existence.
std::vector<Path> ftdi_library_candidates(const char* file_variable, std::string_view file_name) {
  std::vector<Path> candidates;
  if (const auto file = env_string(file_variable)) candidates.emplace_back(*file);
  if (const auto folder = env_string("KORVANE_FTD3XX_DIR")) candidates.push_back(Path(*folder) / file_name);
  candidates.emplace_back(file_name);
  if (const auto folder = program_dir()) {
    candidates.push_back(*folder / file_name);
    // A root folder is its own parent, and would add the same candidate twice.
    if (folder->has_relative_path()) candidates.push_back(folder->parent_path() / file_name);
  }
  return candidates;
}

std::string ftdi_text(std::span<const char> buffer) {
  // Without a terminator the search ends at the buffer's end, so the whole buffer is taken and
  // nothing beyond it is read.
  return to_utf8_lossy({buffer.begin(), std::ranges::find(buffer, '\0')});
}

Result<void> require_whole_transfer(std::size_t asked, std::size_t done) {
  if (done != asked) return fail("short transfer: {}/{} bytes", done, asked);
  return {};
}

Result<void> OpenDevices::open(const std::string& serial, const std::function<Result<void>()>& open) {
  // Held until the serial is recorded, so that no other `open` comes between the check and the
  // entry.
  const auto turn = hold();
  TRY(require_closed(serial));
  // A C string would end at the embedded zero, and could then name another device.
  if (serial.contains('\0')) return fail("device not found: invalid serial {:?}", serial);
  // Calls the parameter, which hides the method of the same name. If it fails, the serial is not
  // recorded and can be tried again.
  TRY(open());
  serials_.lock()->insert(serial);
  return {};
}

void OpenDevices::close(const std::string& serial, const std::function<void()>& close) {
  const auto turn = hold();
  // Runs before the serial is removed, so the device counts as open until it has really been
  // closed.
  close();
  serials_.lock()->erase(serial);
}

Result<void> OpenDevices::require_closed(const std::string& serial) const {
  if (contains(serial)) return fail("device {} is already open", serial);
  return {};
}

}  // namespace korvane
