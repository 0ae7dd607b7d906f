// Stand-ins for the device models, for a user without hardware.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "device/capture_status.h"
#include "protocol/channel.h"
#include "trs/transition.h"

namespace korvane {

inline constexpr std::string_view DEFAULT_CHANNEL_COLORS[] = {"#AA5500", "#EF0000", "#FF5500", "#E6E600", "#00D800",
                                                              "#006AEA", "#D1009D", "#9E9E9E", "#DEDEDE"};

/// A few channels that belong together, and are named after their use.
enum class DemoPort { uart, spi, i2c, pwm, half_rate_clock };

struct DemoModel {
  std::string_view id;
  std::string_view display_name;
  std::span<const DemoPort> ports;            ///< Of one group.
  std::span<const std::string_view> palette;  ///< Used in turn within a group.
  std::uint64_t max_sample_rate;
  std::uint64_t max_depth;  ///< Also the length of a capture that names none.
  unsigned groups = 1;
  bool grouped_labels = false;

  std::size_t channel_count() const;
};

std::span<const DemoModel> demo_models();

/// The model with exactly this id, or null.
const DemoModel* demo_model(std::string_view id);

std::vector<ChannelDesc> demo_channel_list(const DemoModel& model);

/// Makes signals to play in place of the synthesised ones: an entry per channel, absent where it has none. It is called
/// once, on the capture's thread, and should return soon after `stop` is raised.
using DemoSignalSource =
    std::move_only_function<std::vector<std::optional<LevelChanges>>(const std::atomic<bool>& stop)>;

/// Starts a capture of pseudo-random bursts, which the seed fixes. It plays in 80 steps or so, a `pause` after each.
CaptureHandle start_demo_capture(const DemoModel& model, std::uint32_t seed, Sample samples,
                                 DemoSignalSource source = {}, std::chrono::milliseconds pause = 50ms);

}  // namespace korvane
