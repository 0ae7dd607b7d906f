/*
 * Stores a curve's points and answers range and tile queries without visiting each point. Every
 * full run of `STRIDE` points also gets a stored minimum and maximum, which `range_of` uses in
 * place of the points where it can. `tile` finds the points of each column by binary search, which
 * relies on the samples ascending.
 */
#include "script/output/curve.h"

#include <cmath>

namespace korvane {
namespace {

/// Clients know one NaN only.
float to_float(double value) { return std::isnan(value) ? NO_VALUE : static_cast<float>(value); }

}  // namespace

void Vac::add(CurvePoint point) {
  points_.push_back(point);
  const std::size_t count = points_.size();
  // The new stride is not in `ranges_` yet, so `range_of` goes through its points one by one.
  if (count % STRIDE == 0) ranges_.push_back(range_of(count - STRIDE, count));
}

Vac::Range Vac::range_of(std::size_t begin, std::size_t end) const {
  // A reader may see the last point of a stride before its range is stored. Those points are then
  // read singly.
  const std::size_t summarised = std::min(end, ranges_.size() * STRIDE);
  // `fmin` and `fmax` pass over a NaN if the other operand is a number. So points without a value
  // do not count, and the result is NaN only if no point has one.
  Range range{NO_VALUE, NO_VALUE};
  while (begin < end) {
    // With 200 points and three stored ranges, 60 to 200 takes 4 single points, the strides at 64
    // and 128, and 8 single points.
    const bool whole_stride = begin % STRIDE == 0 && begin + STRIDE <= summarised;
    const Range next = whole_stride ? ranges_[begin / STRIDE] : Range{points_[begin].value, points_[begin].value};
    range = {std::fmin(range.min, next.min), std::fmax(range.max, next.max)};
    begin += whole_stride ? STRIDE : 1;
  }
  return range;
}

std::optional<Vac::Range> Vac::value_range() const {
  const Range range = range_of(0, points_.size());
  if (std::isnan(range.min)) return std::nullopt;
  return range;
}

std::optional<std::pair<Sample, Sample>> Vac::span() const {
  const std::size_t count = points_.size();
  if (count == 0) return std::nullopt;
  return std::pair(points_[0].sample, points_[count - 1].sample);
}

CurveEdges Vac::tile(double first, double spp, std::span<CurveColumn> columns) const {
  if (!std::isfinite(first) || !std::isfinite(spp) || spp <= 0) return {};
  // Read once, so that points added meanwhile do not change the tile halfway.
  const std::size_t count = points_.size();
  const auto position = [&](CurvePoint point) { return (double(point.sample) - first) / spp; };
  const auto edge = [&](CurvePoint point) { return CurveEdge{to_float(position(point)), to_float(point.value)}; };
  const auto count_before = [&](double sample) {
    return points_.partition_point(count, [&](CurvePoint point) { return double(point.sample) < sample; });
  };

  const std::size_t before = count_before(first);
  const std::size_t after = count_before(first + double(columns.size()) * spp);
  for (std::size_t begin = before; begin < count;) {
    // With `first` 100 and `spp` 10, sample 125 lies at 2.5 and so in column 2, which ends before
    // sample 130. The next round starts at the first point behind it, so empty columns cost
    // nothing.
    const double column = std::floor(position(points_[begin]));
    if (column >= double(columns.size())) break;
    const std::size_t end =
        points_.partition_point(count, [&](CurvePoint point) { return position(point) < column + 1; });
    const Range range = range_of(begin, end);
    columns[std::size_t(column)] = {to_float(points_[begin].value), to_float(points_[end - 1].value),
                                    to_float(range.min), to_float(range.max)};
    begin = end;
  }
  return {before > 0 ? edge(points_[before - 1]) : CurveEdge{}, after < count ? edge(points_[after]) : CurveEdge{}};
}

}  // namespace korvane
