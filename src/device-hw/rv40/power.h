// Bringing an RV40's FPGA up through the bridge's CBUS pins. On revision A two of them are the I2C bus of a power
// expander; on revision B they switch the power and show the lock directly.
#pragma once

#include "device-hw/rv40/device.h"

namespace korvane::rv40 {

Result<Revision> read_revision(D2xxDevice& bridge);

Result<void> power_up_fpga(D2xxDevice& bridge, Revision revision);

Result<void> await_pll_lock(D2xxDevice& bridge, Revision revision);

/// Revision A only. The bridge must outlive the bus.
I2cBus cbus_i2c(D2xxDevice& bridge);

}  // namespace korvane::rv40
