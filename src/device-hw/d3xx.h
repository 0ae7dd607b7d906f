// The binding of FTDI's D3XX library, which drives the FT601 USB 3 bridges. Any thread may use it.
#pragma once

#include <optional>

#include "core/platform/shared_library.h"
#include "device-hw/ftdi.h"

namespace korvane {

/// One loaded copy of the library.
struct D3xxLibrary {
  /// Fails for a file that cannot be loaded, or that lacks an entry point.
  static Result<D3xxLibrary> load(const Path& path);

  Path path;
  SharedLibrary module;

  using Transfer = FtdiStatus(FtdiHandle, std::uint8_t pipe, std::uint8_t* buffer, std::uint32_t length,
                              std::uint32_t* transferred, void* overlapped);

  FtdiStatus (*create)(const void* name, std::uint32_t flags, FtdiHandle*);
  FtdiStatus (*close)(FtdiHandle);
  Transfer* write_pipe;
  Transfer* read_pipe;
  FtdiStatus (*flush_pipe)(FtdiHandle, std::uint8_t pipe);
  FtdiStatus (*abort_pipe)(FtdiHandle, std::uint8_t pipe);
  FtdiStatus (*create_device_info_list)(std::uint32_t* count);
  FtdiGetDeviceInfoDetail* get_device_info_detail;
  FtdiStatus (*set_pipe_timeout)(FtdiHandle, std::uint8_t pipe, std::uint32_t milliseconds);
  FtdiStatus (*enable_gpio)(FtdiHandle, std::uint32_t mask, std::uint32_t directions);
  FtdiStatus (*write_gpio)(FtdiHandle, std::uint32_t mask, std::uint32_t levels);
  FtdiStatus (*read_gpio)(FtdiHandle, std::uint32_t* levels);
  FtdiStatus (*set_gpio_pull)(FtdiHandle, std::uint32_t mask, std::uint32_t pulls);
};

/// Every usable copy, possibly none. They are loaded at the first call and stay until the process ends.
const std::vector<D3xxLibrary>& d3xx_libraries();

OpenDevices& d3xx_open_devices();

/// The bridges whose serial begins with `prefix`. Fails while any bridge is open.
Result<std::vector<FtdiDeviceEntry>> d3xx_enumerate(const D3xxLibrary& library, std::string_view prefix);

/// The path of the library that last listed the serial.
std::optional<Path> d3xx_library_of(const std::string& serial);

/// `KORVANE_D3XX_TRACE`: from 1 on opens, closes and listings are logged, from 2 on also every transfer.
int d3xx_trace_level();

/// Makes a library call, between the lines "> what" and "< what" when the trace level is at least `level`.
FtdiStatus d3xx_traced(int level, std::string_view what, const std::function<FtdiStatus()>& call);

/// `KORVANE_D3XX_MAX_READ`: the most bytes that one read may ask for.
std::uint64_t d3xx_max_read();

/// The size to ask for when `wanted` bytes of a sample stream are to be read: within the ceilings, in whole units.
std::size_t d3xx_stream_read_size(std::uint64_t wanted);

std::string_view d3xx_status_name(FtdiStatus status);

/// Success for the status 0, else its sentence.
Result<void> d3xx_result(FtdiStatus status);

}  // namespace korvane
