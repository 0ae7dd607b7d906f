#pragma once

#include <optional>
#include <vector>

#include "core/locked.h"
#include "core/sample.h"

namespace korvane {

/// A mark that the pattern generator left in a capture's stream.
struct OciSyncPoint {
  Sample sample;
  bool value;

  bool operator==(const OciSyncPoint&) const = default;
};

/// One capture's sync points in the order seen. Its parser appends while decoders read. Like the stores, the list
/// starts afresh at each trigger of a repeating capture.
using OciSyncPoints = Locked<std::vector<OciSyncPoint>>;

inline void oci_sync_push(OciSyncPoints& points, Sample sample, bool value) {
  points.lock()->push_back({sample, value});
}

inline std::size_t oci_sync_count(const OciSyncPoints& points) { return points.lock()->size(); }

inline std::optional<OciSyncPoint> oci_sync_get(const OciSyncPoints& points, std::size_t index) {
  const auto list = points.lock();
  if (index >= list->size()) return std::nullopt;
  return (*list)[index];
}

}  // namespace korvane
