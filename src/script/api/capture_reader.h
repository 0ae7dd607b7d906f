#pragma once

#include <optional>
#include <span>

#include "device/capture_status.h"
#include "trs/snapshot.h"

namespace korvane {

/// A capture's edges as a decoder sees them: only samples that will not change any more, and none of the pulses of no
/// length that a store may hold. It sees what had arrived at the last `refresh`. Used by one thread at a time.
class CaptureReader {
 public:
  /// What `read_edges` found.
  struct Window {
    bool level;         ///< Just before the first sample asked for, or at sample 0.
    std::size_t edges;  ///< How many were written.
    Sample until;       ///< They are all the edges below this sample.
  };

  explicit CaptureReader(const CaptureHandle& capture);

  /// False when the device has thrown away samples that were read.
  [[nodiscard]] bool refresh();

  bool is_live() const { return live_; }
  Sample samples_so_far() const { return samples_; }
  std::size_t channel_count() const { return channels_.size(); }

  /// The channel can be read below this sample.
  Sample known_until(Channel channel) const;

  /// Fills `edges` with those at or after `first`, which must be known.
  Window read_edges(Channel channel, Sample first, std::span<double> edges);

  std::optional<Sample> edge_before(Channel channel, Sample sample) const;

 private:
  struct ChannelView {
    TrsSnapshotPtr snapshot;
    bool was_read = false;
  };

  const CaptureHandle& capture_;
  std::vector<ChannelView> channels_;
  Sample samples_ = 0;
  bool live_ = true;
};

}  // namespace korvane
