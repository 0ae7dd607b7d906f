#pragma once

#include <string>

#include "protocol/capabilities.h"

namespace korvane {

/// What the device with this key offers. It need not be plugged in.
msg::Capabilities device_capabilities(RequestId request_id, const std::string& device_key);

}  // namespace korvane
