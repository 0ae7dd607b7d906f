// The device's configuration as the controller receives it.
#pragma once

#include "core/bytes.h"
#include "device-hw/tk800/config.h"

namespace korvane::tk800 {

/// All of it but the trigger's step words, which are sent one by one.
Bytes encode_tk800_config(const Tk800DeviceConfig& config);

/// The part that the pattern generator changes between its chunks.
Bytes encode_generator_settings(const Tk800DeviceConfig& config);

void log_tk800_config(const Tk800DeviceConfig& config);

}  // namespace korvane::tk800
