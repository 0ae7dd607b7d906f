#pragma once

#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "script/output/append_log.h"
#include "script/output/records.h"

namespace korvane {

inline constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();

/// The values of the points that fall into one column of a tile.
struct CurveColumn {
  float first = NO_VALUE;
  float last = NO_VALUE;
  float min = NO_VALUE;
  float max = NO_VALUE;
};

/// A point outside a tile, through which the client draws the line to the tile's border.
struct CurveEdge {
  float column = NO_VALUE;
  float value = NO_VALUE;
};

struct CurveEdges {
  CurveEdge before;
  CurveEdge after;
};

/// A value curve. One thread adds its points, in ascending samples; any thread may read.
class Vac {
 public:
  struct Range {
    double min;
    double max;
  };

  Vac(CurveStyle style, std::pmr::memory_resource& memory)
      : style_(std::move(style)), points_(memory), ranges_(memory) {}

  const CurveStyle& style() const { return style_; }

  void add(CurvePoint point);

  /// None when no point has a number for its value.
  std::optional<Range> value_range() const;
  /// The samples of the first point and the last.
  std::optional<std::pair<Sample, Sample>> span() const;

  /// Fills those of `columns` that have points. Column 0 begins at sample `first`, and each is `spp` samples wide.
  CurveEdges tile(double first, double spp, std::span<CurveColumn> columns) const;

 private:
  static constexpr std::size_t STRIDE = 64;

  Range range_of(std::size_t begin, std::size_t end) const;

  const CurveStyle style_;
  AppendLog<CurvePoint> points_;
  AppendLog<Range> ranges_;  ///< Of every `STRIDE` points.
};

}  // namespace korvane
