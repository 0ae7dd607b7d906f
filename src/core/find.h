#pragma once

#include <algorithm>

namespace korvane {

/// The first of `items` whose `field` is `value`, or null: `find_by(markers, &Marker::id, id)`.
auto* find_by(auto& items, auto field, const auto& value) {
  const auto found = std::ranges::find(items, value, field);
  return found == std::ranges::end(items) ? nullptr : &*found;
}

}  // namespace korvane
