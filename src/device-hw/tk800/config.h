// What a capture asks of the device, and the record that tells the device so.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.h"
#include "device-hw/tk800/model.h"
#include "device/trigger.h"

namespace korvane::tk800 {

enum class ClockEdge : std::uint8_t { disable, rising, falling, dual };
enum class Pull : std::uint8_t { down, up, none };
enum class Drive : std::uint8_t { off, push_pull, open_drain };

inline constexpr std::uint16_t HIGHEST_THRESHOLD_MV = 3000;

struct StateClock {
  Channel channel;
  ClockEdge edge;
};

struct Tk800Config {
  TriggerPlan trigger;
  std::vector<std::uint16_t> bank_thresholds;  ///< In mV. Banks beyond the list take half of `logic_level`.
  /// In mV, by channel, for the channels on a Q412 probe. The device is not told them.
  std::vector<std::optional<std::uint16_t>> channel_thresholds;
  std::vector<Pull> pulls;                ///< By channel.
  std::optional<StateClock> state_clock;  ///< None in timing mode.
  Sample samples = 1;
  std::uint32_t sample_rate = 0;
  float pre_trigger = 0.1F;          ///< The share of the samples that lies before the trigger.
  std::uint16_t logic_level = 3300;  ///< In mV.
  bool repeat = false;               ///< Arm again after each capture, until stopped.
  bool generate_on_trigger = true;

  /// How many samples are kept before the trigger.
  Sample samples_before() const;
  /// How many are taken from the trigger on. The device sets at least a tenth of a triggered capture aside for those
  /// before, so the two can add up to less than `samples`.
  Sample samples_after() const;
};

/// The engine that runs a program of steps.
struct StageTrigSlot {
  std::vector<std::uint64_t> words;
  std::uint32_t clock_hz = 250'000'000;
};

/// The engine that waits for the watched channels to change to a level. Bit n is the group's channel n.
struct FastTrigSlot {
  std::uint32_t mask = 0xFFFF'FFFF;  ///< The channels that it ignores.
  std::uint32_t level = 0;
  bool ext_enable = false;
  bool ext_rising = true;
  bool skip_change = false;
  bool skip_level = false;
};

/// One of a group's two triggers, which runs on either engine.
struct TrigSlot {
  StageTrigSlot stage;
  FastTrigSlot fast;
  bool fast_used = false;
};

struct Tk800BankConfig {
  std::uint16_t threshold = 1650;  ///< In mV, as is `level`.
  std::uint16_t level = 3300;
  std::array<Pull, BANK_CHANNELS> pull{};
  std::array<Drive, BANK_CHANNELS> drive{};
  std::optional<std::uint64_t> gen_clock;  ///< The clock output on the bank's last channel.
};

struct Tk800GroupConfig {
  std::array<Tk800BankConfig, GROUP_BANKS> banks;
  std::array<TrigSlot, 2> slots;
  TriggerSequence order = TriggerSequence::a_or_b;

  std::uint32_t idle_levels = 0;
  bool generate_on_trigger = true;
  bool load_mode = true;  ///< The generator is held, and takes what is written to the bridge for its program.

  bool master = false;          ///< The other groups sample when this one does.
  std::uint8_t clock_bank = 0;  ///< The bank whose last channel is the state clock.
  ClockEdge clock_edge = ClockEdge::disable;
};

struct Tk800DeviceConfig {
  std::vector<Tk800GroupConfig> groups;  ///< In the bridges' order.
  std::uint64_t samples = 0;
  std::uint64_t post_trigger = 0;
  std::uint32_t sample_rate = 0;
  std::optional<ExtTrigger> ext_trigger;

  std::size_t channel_count() const { return groups.size() * GROUP_CHANNELS; }
  Tk800GroupConfig& group_of(std::size_t channel) { return groups[mirrored(channel / GROUP_CHANNELS, groups.size())]; }
  Tk800BankConfig& bank_of(std::size_t channel) {
    return group_of(channel).banks[channel % GROUP_CHANNELS / BANK_CHANNELS];
  }
};

Result<Tk800DeviceConfig> build_device_config(const Tk800Config& config, std::size_t group_count);

}  // namespace korvane::tk800
