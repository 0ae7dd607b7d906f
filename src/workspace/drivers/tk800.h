#pragma once

#include "device-hw/tk800/config.h"
#include "workspace/drivers/driver.h"

namespace korvane {

/// The request as a TK800 takes it.
tk800::Tk800Config tk800_config_of(const CaptureJob& job);

}  // namespace korvane
