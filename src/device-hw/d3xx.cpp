/*
 * Loads the usable copies of the D3XX library, lists bridges through a given copy and supplies the
 * tracing, sizing and error text for its calls. `d3xx_enumerate` also records which copy listed
 * each serial, and `d3xx_library_of` looks that up later, so a serial has to be listed before its
 * library can be found. The environment settings are read at first use and then stay fixed. Lists,
 * records and settings are shared by all threads.
 */
#include "device-hw/d3xx.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "core/log.h"
#include "core/platform/process.h"
#include "core/text.h"

namespace korvane {
namespace {

// `LARGEST_READ` is a whole multiple of this, so rounding down to units leaves it unchanged.
constexpr std::uint64_t READ_UNIT = 128;
constexpr std::uint64_t LARGEST_READ = 128'000'000;

// No numbers go with the names, so their order matters: a name's place is all that ties it to a
// status.
constexpr std::string_view LATER_STATUS_NAMES[] = {"NO_MORE_ITEMS",
                                                   "TIMEOUT",
                                                   "OPERATION_ABORTED",
                                                   "RESERVED_PIPE",
                                                   "INVALID_CONTROL_REQUEST_DIRECTION",
                                                   "INVALID_CONTROL_REQUEST_TYPE",
                                                   "IO_PENDING",
                                                   "IO_INCOMPLETE",
                                                   "HANDLE_EOF",
                                                   "BUSY",
                                                   "NO_SYSTEM_RESOURCES",
                                                   "DEVICE_LIST_NOT_READY",
                                                   "DEVICE_NOT_CONNECTED",
                                                   "INCORRECT_DEVICE_PATH",
                                                   "OTHER_ERROR"};

// The binding's state is never destroyed: threads that nobody joins may still use it while the process ends.
Locked<std::map<std::string, Path>>& listing_libraries() {
  static auto& by_serial = *new Locked<std::map<std::string, Path>>;
  return by_serial;
}

/// One library of each file name: the first that is usable.
std::vector<D3xxLibrary> load_all() {
  std::vector<D3xxLibrary> libraries;
  std::set<std::string> names;
  for (const Path& candidate : ftdi_library_candidates("KORVANE_FTD3XX_LIB", "libftd3xx.so")) {
    // Lower case makes names that differ only in case count as the same file.
    const std::string name = to_lower(candidate.filename().native());
    if (names.contains(name)) continue;
    if (auto library = D3xxLibrary::load(candidate)) {
      libraries.push_back(*std::move(library));
      // Recorded only after a successful load, so a broken copy does not keep a later one of the
      // same name from being tried.
      names.insert(name);
    }
  }
  return libraries;
}

// One leading plus sign is dropped before parsing, so "+256" is read as 256.
template <typename Number>
std::optional<Number> env_number(const char* name) {
  const std::string text = env_string(name).value_or("");
  return parse_number<Number>(std::string_view(text).substr(text.starts_with('+') ? 1 : 0));
}

std::uint64_t configured_max_read() {
  const std::uint64_t ceiling = env_number<std::uint64_t>("KORVANE_D3XX_MAX_READ").value_or(0);
  // A setting without a number counts as 0 and, like any value below one unit, selects the
  // default: 100 gives 128'000'000. The result is therefore at least 128, which
  // `d3xx_stream_read_size` relies on.
  if (ceiling < READ_UNIT) return LARGEST_READ;
  if (ceiling != LARGEST_READ) log_line("d3xx: per-transfer ceiling set to {} B", ceiling);
  return ceiling;
}

// Threads are numbered from 1 in the order of their first traced call, and each keeps its number.
unsigned thread_number() {
  static std::atomic<unsigned> last = 0;
  thread_local const unsigned number = ++last;
  return number;
}

FtdiStatus list_all(const D3xxLibrary& library, std::vector<FtdiDeviceEntry>& entries) {
  std::uint32_t count = 0;
  if (const FtdiStatus status = library.create_device_info_list(&count)) return status;
  for (std::uint32_t index = 0; index < count; ++index) {
    FtdiHandle handle = nullptr;
    const auto entry = ftdi_device_entry(library.get_device_info_detail, index, &handle);
    // One unreadable device ends the whole listing, unlike in the D2XX binding. Entries gathered
    // so far stay in `entries`, but `d3xx_enumerate` returns the error without them.
    if (!entry) return entry.error();
    entries.push_back(*entry);
  }
  return 0;
}

}  // namespace

Result<D3xxLibrary> D3xxLibrary::load(const Path& path) {
  D3xxLibrary library{.path = path, .module = TRY(SharedLibrary::load(path))};
  const SharedLibrary& module = library.module;
  // These three are only required to exist. A copy that lacks one is rejected, though nothing here
  // calls them.
  for (const char* name : {"FT_GetLibraryVersion", "FT_GetDriverVersion", "FT_GetFirmwareVersion"}) {
    void (*never_called)() = nullptr;
    TRY(module.find(name, never_called));
  }
  TRY(module.find("FT_Create", library.create));
  TRY(module.find("FT_Close", library.close));
  TRY(module.find("FT_WritePipe", library.write_pipe));
  TRY(module.find("FT_ReadPipe", library.read_pipe));
  TRY(module.find("FT_FlushPipe", library.flush_pipe));
  TRY(module.find("FT_AbortPipe", library.abort_pipe));
  TRY(module.find("FT_CreateDeviceInfoList", library.create_device_info_list));
  TRY(module.find("FT_GetDeviceInfoDetail", library.get_device_info_detail));
  TRY(module.find("FT_SetPipeTimeout", library.set_pipe_timeout));
  TRY(module.find("FT_EnableGPIO", library.enable_gpio));
  TRY(module.find("FT_WriteGPIO", library.write_gpio));
  TRY(module.find("FT_ReadGPIO", library.read_gpio));
  TRY(module.find("FT_SetGPIOPull", library.set_gpio_pull));
  return library;
}

const std::vector<D3xxLibrary>& d3xx_libraries() {
  static const auto& libraries = *new std::vector<D3xxLibrary>(load_all());
  return libraries;
}

OpenDevices& d3xx_open_devices() {
  static auto& devices = *new OpenDevices;
  return devices;
}

Result<std::vector<FtdiDeviceEntry>> d3xx_enumerate(const D3xxLibrary& library, std::string_view prefix) {
  // Held until the function returns, so it covers the check for open devices and the listing
  // itself.
  const auto turn = d3xx_open_devices().hold();
  if (!d3xx_open_devices().empty()) return fail("cannot enumerate while a device is open");
  std::vector<FtdiDeviceEntry> entries;
  TRY(d3xx_result(d3xx_traced(1, "enumerate", [&] { return list_all(library, entries); })));
  std::erase_if(entries, [&](const FtdiDeviceEntry& entry) { return !entry.serial.starts_with(prefix); });
  // Only serials with the wanted prefix are recorded. A later listing through another copy
  // overwrites the entry, so the last one wins.
  for (const FtdiDeviceEntry& entry : entries) listing_libraries().lock()->insert_or_assign(entry.serial, library.path);
  return entries;
}

std::optional<Path> d3xx_library_of(const std::string& serial) {
  const auto by_serial = listing_libraries().lock();
  const auto found = by_serial->find(serial);
  if (found == by_serial->end()) return std::nullopt;
  // The path is copied into the result before the lock is released, so the caller holds no
  // reference into the map.
  return found->second;
}

int d3xx_trace_level() {
  static const int level = env_number<std::uint8_t>("KORVANE_D3XX_TRACE").value_or(0);
  return level;
}

FtdiStatus d3xx_traced(int level, std::string_view what, const std::function<FtdiStatus()>& call) {
  // Below the level the call is made directly, with nothing logged.
  if (d3xx_trace_level() < level) return call();
  log_line("[d3xx] ThreadId({}) > {}", thread_number(), what);
  const FtdiStatus status = call();
  // Lines of several threads may interleave; the thread number shows which two belong together.
  log_line("[d3xx] ThreadId({}) < {}", thread_number(), what);
  return status;
}

std::uint64_t d3xx_max_read() {
  static const std::uint64_t ceiling = configured_max_read();
  return ceiling;
}

std::size_t d3xx_stream_read_size(std::uint64_t wanted) {
  const std::uint64_t size = std::min({wanted, d3xx_max_read(), LARGEST_READ});
  // Rounds down to whole units, but never below one: 1000 becomes 896, and 50 becomes 128. A
  // caller that wants fewer than 128 bytes must therefore have room for 128.
  return std::max(size - size % READ_UNIT, READ_UNIT);
}

std::string_view d3xx_status_name(FtdiStatus status) {
  return ftdi_status_name(status, LATER_STATUS_NAMES).value_or("UNKNOWN");
}

Result<void> d3xx_result(FtdiStatus status) {
  // The status is printed as a signed number, so one with the top bit set appears negative.
  if (status != 0) return fail("FTD3XX error {} ({})", static_cast<std::int32_t>(status), d3xx_status_name(status));
  return {};
}

}  // namespace korvane
