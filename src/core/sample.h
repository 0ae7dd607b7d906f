#pragma once

#include <cstdint>

namespace korvane {

/// A position in a capture, counted in samples from its start, or a distance between two of them.
using Sample = std::int64_t;

/// The number of a channel or of a generation row, from 0.
using Channel = std::uint16_t;

}  // namespace korvane
