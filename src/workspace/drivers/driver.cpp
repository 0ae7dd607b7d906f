/*
 * Turns the optional fields of a client's request into values that a driver can use as they are,
 * and maps a device family to its driver.
 */
#include "workspace/drivers/driver.h"

#include <algorithm>
#include <cmath>

#include "core/saturate.h"
#include "device/caps.h"

namespace korvane {

double CaptureJob::position() const {
  constexpr double DEFAULT_POSITION = 0.1;
  constexpr double LATEST_POSITION = 0.9;
  // NaN is caught here because clamp would let it through.
  if (!request.trigger || std::isnan(request.trigger->position)) return DEFAULT_POSITION;
  // A position of 0.95 becomes 0.9, and -1 becomes 0.
  return std::clamp<double>(request.trigger->position, 0, LATEST_POSITION);
}

SampleSettings CaptureJob::sampling() const {
  // Without a rate the model's highest is taken, without a length its full memory.
  return {.sample_rate = offered_rate(*model, sample_rate.value_or(model->max_sample_rate)),
          .requested_samples = std::max<Sample>(samples.value_or(model->memory_depth), 1)};
}

std::uint16_t CaptureJob::logic_level_millivolts(std::size_t group) const {
  constexpr std::uint16_t DEFAULT_MILLIVOLTS = 3300;
  if (group >= request.logic_levels.size()) return DEFAULT_MILLIVOLTS;
  // A level of 1.8 gives 1800; 0.0004 rounds to 0 and so gets the default.
  const float millivolts = std::round(request.logic_levels[group] * 1000);
  return std::isfinite(millivolts) && millivolts > 0 ? saturate_cast<std::uint16_t>(millivolts) : DEFAULT_MILLIVOLTS;
}

const Driver& driver_for(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::rv60:
      return RV60_DRIVER;
    case DeviceFamily::rv40:
      return RV40_DRIVER;
    case DeviceFamily::tk800:
      return TK800_DRIVER;
    case DeviceFamily::dm70:
      return DM70_DRIVER;
    case DeviceFamily::nx:
      return NX_DRIVER;
  }
  // A new family needs its own case, since getting here is undefined behaviour.
  std::unreachable();
}

}  // namespace korvane
