#pragma once

#include "device-hw/rv_config.h"
#include "workspace/drivers/driver.h"

namespace korvane {

/// The request as an RV40 or an RV60 takes it.
RvConfig rv_config_of(const CaptureJob& job);

}  // namespace korvane
