// A device is known by its serial number alone: the product code at its head gives the family and the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/sample.h"

namespace korvane {

enum class DeviceFamily : std::uint8_t { rv60, rv40, tk800, dm70, nx };

/// The family's lower-case name, which its folder in the firmware bundle has.
std::string_view family_id(DeviceFamily family);

struct DeviceModel {
  std::string_view product_code;
  DeviceFamily family;
  std::string_view model_id;    ///< "rv60e"
  std::string_view model_name;  ///< "RV60e"
  Channel channel_count;
  std::uint32_t max_sample_rate;
  std::uint32_t memory_depth;  ///< In samples; also the length of a capture that names none.

  /// Null when the serial begins with no known product code.
  static const DeviceModel* from_serial(std::string_view serial);
  /// Null for an unknown id.
  static const DeviceModel* from_id(std::string_view model_id);

  /// The model that a device is driven as: one of no known family is taken for an RV60.
  static const DeviceModel& assumed_for(std::string_view serial);
  /// The model, or the refusal of a serial of no known family.
  static Result<const DeviceModel*> required_for(std::string_view serial);
};

std::optional<DeviceFamily> family_from_serial(std::string_view serial);

}  // namespace korvane
