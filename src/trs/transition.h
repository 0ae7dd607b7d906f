#pragma once

#include <vector>

#include "core/sample.h"

namespace korvane {

/// The level that a channel takes at a sample.
struct LevelChange {
  Sample sample = 0;
  bool level = false;

  bool operator==(const LevelChange&) const = default;
};

/// One channel's signal, in sample order.
using LevelChanges = std::vector<LevelChange>;

/// A level change as a cursor yields it.
struct Transition {
  Sample sample = 0;
  bool level = false;
  bool is_first = false;  ///< The record of the initial level, which is not an edge.
  bool is_last = false;   ///< Nothing follows it in the snapshot.

  bool operator==(const Transition&) const = default;
};

}  // namespace korvane
