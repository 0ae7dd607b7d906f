// The binding of FTDI's D2XX library, which drives the USB 2 bridges of the RV40 and the NX. Any thread may use it.
#pragma once

#include <optional>

#include "core/platform/shared_library.h"
#include "device-hw/ftdi.h"

namespace korvane {

struct D2xxLibrary {
  /// The first usable one of the candidates, else the sentence that says why there is none.
  static Result<D2xxLibrary> load(std::span<const Path> candidates);

  SharedLibrary module;

  FtdiStatus (*open_ex)(const void* name, std::uint32_t flags, FtdiHandle*);
  FtdiStatus (*close)(FtdiHandle);
  FtdiStatus (*read)(FtdiHandle, void* buffer, std::uint32_t length, std::uint32_t* transferred);
  FtdiStatus (*write)(FtdiHandle, const void* buffer, std::uint32_t length, std::uint32_t* transferred);
  FtdiStatus (*get_queue_status)(FtdiHandle, std::uint32_t* waiting);
  FtdiStatus (*purge)(FtdiHandle, std::uint32_t buffers);
  FtdiStatus (*set_bit_mode)(FtdiHandle, std::uint8_t mask, std::uint8_t mode);
  FtdiStatus (*get_bit_mode)(FtdiHandle, std::uint8_t* pins);
  FtdiStatus (*set_latency_timer)(FtdiHandle, std::uint8_t milliseconds);
  FtdiStatus (*set_usb_parameters)(FtdiHandle, std::uint32_t in_size, std::uint32_t out_size);
  FtdiStatus (*set_timeouts)(FtdiHandle, std::uint32_t read_milliseconds, std::uint32_t write_milliseconds);
  FtdiStatus (*create_device_info_list)(std::uint32_t* count);
  FtdiGetDeviceInfoDetail* get_device_info_detail;
  FtdiStatus (*list_devices)(void* index, void* buffer, std::uint32_t flags);
  FtdiStatus (*read_eeprom)(FtdiHandle, std::uint32_t offset, std::uint16_t* word);
};

/// It is loaded at the first call, and the outcome holds until the process ends.
Result<const D2xxLibrary*> d2xx_library();

OpenDevices& d2xx_open_devices();

/// Every bridge that the library can read. None while any bridge is open, which a listing would disturb.
Result<std::optional<std::vector<FtdiDeviceEntry>>> d2xx_list_devices(const D2xxLibrary& library);

/// Success for the status 0, else its sentence, which ends "while <operation>".
Result<void> d2xx_result(FtdiStatus status, std::string_view operation);

}  // namespace korvane
