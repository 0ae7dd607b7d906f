// The bytes that say a capture's settings to an RV40. It has only one sample rate.
#pragma once

#include "core/bytes.h"
#include "device-hw/rv_config.h"
#include "device-hw/stagetrig.h"

namespace korvane::rv40 {

/// The frame of settings, the programs of both trigger engines, and the command that starts the acquisition.
Result<Bytes> configuration_message(const RvConfig& config, const stagetrig::TrigProgram& a,
                                    const stagetrig::TrigProgram& b);

/// The outputs of an RV40e's industrial expander.
std::uint8_t termination_outputs(const InputSettings& inputs);

}  // namespace korvane::rv40
