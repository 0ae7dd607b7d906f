// What the bindings of FTDI's two bridge libraries, D3XX and D2XX, have in common.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/locked.h"
#include "core/path.h"
#include "core/result.h"

namespace korvane {

using FtdiHandle = void*;
/// What every entry point returns; 0 is success.
using FtdiStatus = std::uint32_t;
inline constexpr std::uint32_t FTDI_OPEN_BY_SERIAL = 1;

struct FtdiDeviceEntry {
  std::string serial;
  std::string description;
};

using FtdiGetDeviceInfoDetail = FtdiStatus(std::uint32_t index, std::uint32_t* flags, std::uint32_t* type,
                                           std::uint32_t* id, std::uint32_t* location, char* serial, char* description,
                                           FtdiHandle*);

/// An entry of the list that a library made last. `handle` receives that of a device that is open.
Result<FtdiDeviceEntry, FtdiStatus> ftdi_device_entry(FtdiGetDeviceInfoDetail* get_detail, std::uint32_t index,
                                                      FtdiHandle* handle);

/// The libraries agree on the first statuses. `later_names` are one library's own, for those that follow.
std::optional<std::string_view> ftdi_status_name(FtdiStatus status, std::span<const std::string_view> later_names);

/// Where a bridge library is looked for, in order: the file that the environment variable `file_variable` names, the
/// folder `KORVANE_FTD3XX_DIR`, the system's libraries, the program's folder and the folder above it.
std::vector<Path> ftdi_library_candidates(const char* file_variable, std::string_view file_name);

/// The text that a library left in a buffer: up to its first NUL, and made valid UTF-8.
std::string ftdi_text(std::span<const char> buffer);

/// Fails unless a transfer moved all that it was asked to.
Result<void> require_whole_transfer(std::size_t asked, std::size_t done);

/// The devices that this process holds open through one kind of library. Opens, closes and listings run one at a
/// time, as the libraries need. Any thread may call it.
class OpenDevices {
 public:
  /// Runs `open` and records the serial, unless it is open already or could not be passed to a library.
  Result<void> open(const std::string& serial, const std::function<Result<void>()>& open);
  void close(const std::string& serial, const std::function<void()>& close);

  /// Keeps opens and closes waiting while the result lives.
  [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(turn_); }

  // These do not wait for an open, a close or a listing.
  bool contains(const std::string& serial) const { return serials_.lock()->contains(serial); }
  bool empty() const { return serials_.lock()->empty(); }
  Result<void> require_closed(const std::string& serial) const;

 private:
  std::mutex turn_;
  Locked<std::set<std::string>> serials_;
};

}  // namespace korvane
