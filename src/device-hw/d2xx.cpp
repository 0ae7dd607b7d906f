/*
 * Loads the D2XX library once, resolves its entry points into a table of function pointers, and
 * lists the bridges through it. `d2xx_library` holds the outcome of trying the candidates, and
 * callers pass the table on to `d2xx_list_devices`. Listing and opening share the registry from
 * `d2xx_open_devices`, which is consulted before the driver is asked for anything. Statuses become
 * errors through `d2xx_result`.
 */
#include "device-hw/d2xx.h"

#include <array>
#include <atomic>

#include "core/log.h"

namespace korvane {
namespace {

constexpr std::uint32_t VENDOR_ID = 0x0403;
constexpr std::uint32_t PRODUCT_ID = 0x7FD0;
constexpr std::uint32_t LIST_SERIAL_BY_INDEX = 0x40000001;

std::string_view status_name(FtdiStatus status) {
  constexpr std::string_view LATER_NAMES[] = {"OTHER_ERROR", "DEVICE_LIST_NOT_READY"};
  return ftdi_status_name(status, LATER_NAMES).value_or("?");
}

// Each `TRY` returns at the first entry point that is missing, so a library is either bound
// completely or rejected with the reason.
Result<D2xxLibrary> bind(const SharedLibrary& module) {
  D2xxLibrary library{.module = module};
  void (*never_called)() = nullptr;
  TRY(module.find("FT_OpenEx", library.open_ex));
  TRY(module.find("FT_Close", library.close));
  TRY(module.find("FT_Read", library.read));
  TRY(module.find("FT_Write", library.write));
  TRY(module.find("FT_GetQueueStatus", library.get_queue_status));
  // Looked up only to require that it exists; the pointer is dropped.
  TRY(module.find("FT_GetModemStatus", never_called));
  TRY(module.find("FT_Purge", library.purge));
  TRY(module.find("FT_SetBitMode", library.set_bit_mode));
  TRY(module.find("FT_GetBitMode", library.get_bit_mode));
  TRY(module.find("FT_SetLatencyTimer", library.set_latency_timer));
  TRY(module.find("FT_SetUSBParameters", library.set_usb_parameters));
  TRY(module.find("FT_SetTimeouts", library.set_timeouts));
  TRY(module.find("FT_CreateDeviceInfoList", library.create_device_info_list));
  TRY(module.find("FT_GetDeviceInfoDetail", library.get_device_info_detail));
  TRY(module.find("FT_ListDevices", library.list_devices));
  TRY(module.find("FT_ReadEE", library.read_eeprom));
  return library;
}

/// Where the library has this entry point, it sees only the products that it knows or has been told of.
void register_product(const SharedLibrary& module) {
  FtdiStatus (*set_ids)(std::uint32_t vendor, std::uint32_t product) = nullptr;
  // The entry point is optional: without it there is nothing to register, and the library stays
  // usable.
  if (!module.find("FT_SetVIDPID", set_ids)) return;
  if (const FtdiStatus status = set_ids(VENDOR_ID, PRODUCT_ID)) {
    log_line("d2xx: FT_SetVIDPID refused ({})", status_name(status));
  }
}

/// The listing runs several times a second, so only the first of a row of empty ones is logged.
void log_if_newly_empty(bool empty) {
  static std::atomic<bool> was_empty = false;
  // The exchange reads and replaces the flag in one step, so two threads cannot both see the
  // change. For listings that are empty, empty, filled, empty, the first and the last are logged.
  if (!was_empty.exchange(empty) && empty) log_line("d2xx: the driver lists no device");
}

Result<FtdiDeviceEntry, FtdiStatus> describe_device(const D2xxLibrary& library, std::uint32_t index) {
  FtdiDeviceEntry entry = TRY(ftdi_device_entry(library.get_device_info_detail, index, nullptr));
  std::array<char, 256> serial{};
  // With this flag the index itself travels in the pointer argument. If the call fails, the serial
  // from the device details stays.
  if (library.list_devices(reinterpret_cast<void*>(std::uintptr_t{index}), serial.data(), LIST_SERIAL_BY_INDEX) == 0) {
    entry.serial = ftdi_text(serial);
  }
  return entry;
}

}  // namespace

Result<D2xxLibrary> D2xxLibrary::load(std::span<const Path> candidates) {
  std::string reason = "no FTD2XX library found";
  for (const Path& candidate : candidates) {
    const Result<SharedLibrary> module = SharedLibrary::load(candidate);
    // A candidate that does not load leaves `reason` alone. One that loads but lacks an entry
    // point replaces it, so the final error names the more telling cause.
    if (!module) continue;
    Result<D2xxLibrary> library = bind(*module);
    if (library) {
      log_line("d2xx: using {}", candidate.native());
      register_product(*module);
      return library;
    }
    reason = library.error();
  }
  return fail("FTD2XX library unavailable: {}", reason);
}

// The binding's state is never destroyed: threads that nobody joins may still use it while the process ends.
Result<const D2xxLibrary*> d2xx_library() {
  static const auto& library =
      *new Result<D2xxLibrary>(D2xxLibrary::load(ftdi_library_candidates("KORVANE_FTD2XX_LIB", "libftd2xx.so")));
  if (!library) return std::unexpected(library.error());
  return &*library;
}

OpenDevices& d2xx_open_devices() {
  static auto& devices = *new OpenDevices;
  return devices;
}

Result<std::optional<std::vector<FtdiDeviceEntry>>> d2xx_list_devices(const D2xxLibrary& library) {
  // Taken before the check for open devices and kept until the function returns, so it spans the
  // check and all the queries.
  const auto turn = d2xx_open_devices().hold();
  // No value means that nobody looked, which callers must tell apart from an empty list, where no
  // device was found.
  if (!d2xx_open_devices().empty()) return std::nullopt;
  std::uint32_t count = 0;
  TRY(d2xx_result(library.create_device_info_list(&count), "listing devices"));
  log_if_newly_empty(count == 0);

  std::vector<FtdiDeviceEntry> entries;
  for (std::uint32_t index = 0; index < count; ++index) {
    // One unreadable device is logged and left out; the others are still listed.
    if (auto entry = describe_device(library, index)) {
      entries.push_back(*std::move(entry));
    } else {
      log_line("d2xx: device {} of {} not readable ({})", index, count, status_name(entry.error()));
    }
  }
  return entries;
}

Result<void> d2xx_result(FtdiStatus status, std::string_view operation) {
  if (status != 0) return fail("FTD2XX error {} ({}) while {}", status, status_name(status), operation);
  return {};
}

}  // namespace korvane
