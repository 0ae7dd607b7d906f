// The sample stream of one TK800 group.
#pragma once

#include <array>
#include <limits>

#include "simulators/known_signal.h"
#include "simulators/stream.h"

namespace korvane {

/// The channel of a signal that stands for the pattern generator's sync level.
inline constexpr Channel TK800_SYNC_CHANNEL = 62;

Bytes tk800_samples_record(const std::array<std::uint32_t, 7>& samples);
/// Nothing changes for 7 times `count` samples.
Bytes tk800_run_record(std::uint32_t count);
Bytes tk800_trigger_record(std::uint8_t flags);
Bytes tk800_sync_record(std::uint8_t flags);

/// What a group streams of a signal.
struct Tk800Excerpt {
  Channel first_channel = 0;
  Sample first = 1;  ///< Before position 1 the signal is as it begins.
  Sample trigger = 1;
  Sample last = std::numeric_limits<Sample>::max();  ///< The record that holds it is the last.
};

/// The signal must outlive the result. It may grow beyond its `end` meanwhile.
SimulatedStream::Producer tk800_records(const KnownSignal& signal, Tk800Excerpt excerpt);

}  // namespace korvane
