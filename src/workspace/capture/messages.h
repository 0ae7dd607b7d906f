/*
 * Declares the builders of the state and configuration events, which return finished text and
 * leave the sending to the caller.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workspace/capture/record.h"

namespace korvane {

std::string state_message(std::string_view state, Sample last_sample, std::uint64_t data_gen,
                          std::optional<std::string> detail = std::nullopt);

std::string capture_config_message(const CaptureRecord& capture);

}  // namespace korvane
