// What an NX is asked for, and the configuration frame that says it to the device.
#pragma once

#include <array>

#include "core/bytes.h"
#include "core/clock.h"
#include "device-hw/stagetrig.h"
#include "device/family.h"

namespace korvane::nx {

inline constexpr std::size_t CHANNEL_COUNT = 4;
/// The device's memory is made of 16-bit words, and every length is a whole number of them.
inline constexpr Sample SAMPLES_PER_WORD = 4;

enum class Operation { capture, generation, mixed };
enum class Direction { input, output, open_drain };
enum class Pull { none, up, down };

struct NxConfig {
  const DeviceModel* model;
  Operation operation = Operation::capture;
  TriggerPlan trigger;
  Sample depth = 0;    ///< Of the capture.
  Sample gen_len = 0;  ///< Of the generated pattern, which shares the memory with the capture.
  std::uint32_t rate = 0;
  float pretrigger = 0.1F;
  std::uint16_t threshold_mv = 3300;
  std::array<Direction, CHANNEL_COUNT> directions{};
  std::array<Pull, CHANNEL_COUNT> pulls{};
  std::array<bool, 2> pairs{};  ///< Whether channels 0 and 1, and 2 and 3, are wanted as one differential input.
  bool repeat = false;          ///< Capture again after each trigger, until stopped.
  bool loop_gen = false;

  /// Sets `depth` and `gen_len` to what the memory holds of the lengths that are wanted.
  void fit_to_memory(Sample capture, Sample pattern);

  /// The wanted pairs that the model can make.
  std::array<bool, 2> diff_pairs() const;

  std::chrono::nanoseconds time_of(Sample samples) const { return samples * 1'000'000'000ns / rate; }

  Sample pre_trigger_samples() const;
  Sample pre_trigger_words() const { return pre_trigger_samples() / SAMPLES_PER_WORD + 1; }
  Sample post_trigger_samples() const { return depth - pre_trigger_samples(); }
};

/// The two bytes that close a frame's settings. Only their values for each use are known.
struct FrameFlags {
  std::uint8_t x;
  std::uint8_t y;
};

inline constexpr FrameFlags AT_REST{1, 0};
inline constexpr FrameFlags PLAY_PATTERN{0, 1};

/// A frame that starts no capture.
Result<Bytes> encode_nx_config(const NxConfig& config, FrameFlags flags);

/// The frame of a capture whose trigger is `program`.
Result<Bytes> encode_nx_capture_config(const NxConfig& config, const stagetrig::TrigProgram& program);

/// The frame that makes every channel a plain input.
Bytes encode_nx_idle_config(const DeviceModel& model, FrameFlags flags);

}  // namespace korvane::nx
