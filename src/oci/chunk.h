// What a pattern generator plays: chunks of steps, each of which holds the level of every output for some ticks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::oci {

/// Bit k is the level of channel k.
__extension__ using Levels = unsigned __int128;
/// A time in periods of the generator's clock.
using Ticks = std::uint64_t;

inline constexpr std::size_t MAX_CHANNELS = 128;
/// The last channel of each bank can put out a clock.
inline constexpr std::size_t CHANNELS_PER_CLOCK = 9;

constexpr Levels channel_bit(std::size_t channel) { return Levels{1} << channel; }
constexpr std::size_t clock_channel(std::size_t slot) { return (slot + 1) * CHANNELS_PER_CLOCK - 1; }

/// A generator's fixed limits.
struct OciConfig {
  std::uint64_t clock_hz = 125'000'000;
  std::size_t channels = 0;  ///< At most `MAX_CHANNELS`.
  std::size_t max_loop_depth = 3;
  std::size_t chunk_capacity = 57'500;
  /// The hardware needs this many steps in a loop's body, and as many before and after it.
  std::size_t min_loop_steps = 3;
  unsigned repeat_bits = 28;
  unsigned count_bits = 9;
  unsigned clock_div_bits = 24;
  std::uint32_t min_out_mv = 1800;
  std::uint32_t max_out_mv = 3300;

  std::size_t clock_outputs() const { return channels / CHANNELS_PER_CLOCK; }
  std::uint64_t max_repeat() const { return (std::uint64_t{1} << repeat_bits) - 1; }
  std::uint64_t min_clock_output_hz() const {
    return std::max<std::uint64_t>(1, clock_hz / ((std::uint64_t{1} << clock_div_bits) - 1));
  }
  std::uint64_t max_clock_output_hz() const { return clock_hz / 2; }
};

enum class OciStepKind : std::uint8_t {
  step,
  loop_end,  ///< Goes back to the first step of the innermost open loop.
  chunk_end,
  pause
};

/// The `loop_level` of a step that opens no loop.
inline constexpr std::uint8_t NO_LOOP = 3;

struct OciStep {
  Levels levels = 0;
  std::uint32_t count = 0;   ///< The duration, below 2^`count_bits`.
  std::uint32_t repeat = 0;  ///< Of a loop end: how often the body is played in all; 0 is without end.
  /// On the first step of a loop's body, how deep the script had nested that loop. Enclosing loops may have been
  /// unrolled, so fewer can be open.
  std::uint8_t loop_level = NO_LOOP;
  OciStepKind kind = OciStepKind::step;
  bool scaled = false;  ///< `count` is in units of 2^`count_bits` ticks.

  Ticks ticks(const OciConfig& config) const { return Ticks{count} << (scaled ? config.count_bits : 0); }

  bool operator==(const OciStep&) const = default;
};

using OciSteps = std::vector<OciStep>;

enum class IoType : std::uint8_t { push_pull, open_drain_no_pull, open_drain_pull_up, floating };

/// A finished chunk, with the settings of the outputs that it plays on.
struct OciChunk {
  /// Without steps, and with every output as it is until a script sets it.
  explicit OciChunk(const OciConfig& config)
      : io_types(config.channels, IoType::floating),
        out_mv(config.channels, config.max_out_mv),
        clock_outputs(config.clock_outputs()) {}

  OciSteps steps;                ///< The last is the chunk end.
  std::vector<IoType> io_types;  ///< By channel, as is `out_mv`.
  Levels idle_levels = 0;
  std::vector<std::uint32_t> out_mv;
  /// By slot (see `clock_channel`): the frequency in Hz, or none when it is off.
  std::vector<std::optional<std::uint64_t>> clock_outputs;
};

}  // namespace korvane::oci
