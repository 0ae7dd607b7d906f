// Jobs of production, on a device that no workspace is using. They block, and keep the device listed meanwhile.
#pragma once

#include "protocol/devices.h"

namespace korvane {

msg::FtdiResetDone ftdi_reset_job(const cmd::FtdiReset& command);

msg::DeviceSerialSet set_device_serial_job(const cmd::SetDeviceSerial& command);

}  // namespace korvane
