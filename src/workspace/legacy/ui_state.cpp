/*
 * Turns the rows, zoom and offset of an imported file into the JSON text of the interface state.
 * One pass over the rows gathers labels, order and hidden ids, and a key is then written only
 * where the file departs from the default. If nothing but the version key is left, the caller gets
 * no state at all.
 */
#include <cmath>
#include <map>

#include "core/json/value.h"
#include "device/probes.h"
#include "workspace/legacy/conversions.h"

namespace korvane::legacy {
namespace {

/// The previous version named the channels "Channel 1" and so on, or by their probe, as in "Channel B4".
bool has_own_name(const LegacyDisplayRow& row, std::size_t channel_count) {
  // Names count from one, so channel 3 under the name "Channel 4" has no name of its own.
  if (row.name.empty() || row.name == fmt::format("Channel {}", row.channel + 1)) return false;
  const auto probe = static_cast<char>('A' + row.channel / CHANNELS_PER_PROBE);
  return channel_count <= CHANNELS_PER_PROBE ||
         row.name != fmt::format("Channel {}{}", probe, row.channel % CHANNELS_PER_PROBE + 1);
}

std::string row_id(std::uint64_t channel) { return fmt::format("c{}", channel); }

// The default is "c0", "c1" and so on without a gap. Of three channels, c0 and c1 alone are not
// the default.
bool is_default_order(const std::vector<std::string>& order, std::size_t channel_count) {
  for (std::size_t index = 0; index < order.size(); ++index) {
    if (order[index] != row_id(index)) return false;
  }
  return order.size() == channel_count;
}

// A zoom of 0.5 and an offset of -100 give an spp of 2 and a first of 200; a positive offset is
// clamped to 0.
json::Object viewport(const LegacyViews& views) {
  const double spp = 1 / views.view_zoom;
  return {{"first", std::max(0.0, -static_cast<double>(views.view_offset) * spp)}, {"spp", spp}};
}

}  // namespace

std::optional<std::string> legacy_ui_state(const LegacyViews& views, std::size_t channel_count) {
  std::map<std::string, std::string> labels;
  std::vector<std::string> order;
  std::vector<std::string> hidden;
  for (const LegacyDisplayRow& row : views.display_rows) {
    // A negative channel in the file has become a huge unsigned one by now and is dropped here
    // too.
    if (!row.shows_channel || row.channel >= channel_count) continue;
    if (has_own_name(row, channel_count)) labels[std::to_string(row.channel)] = row.name;
    order.push_back(row_id(row.channel));
    if (!row.visible) hidden.push_back(row_id(row.channel));
  }

  json::Object state;
  if (!labels.empty()) state.emplace_back("channelLabels", json::Object(labels.begin(), labels.end()));
  if (!hidden.empty()) state.emplace_back("hiddenRows", hidden);
  if (order.size() > 1 && !is_default_order(order, channel_count)) state.emplace_back("rowOrder", order);
  state.emplace_back("v", 1);
  // Keeps viewport() from dividing by zero; NaN already fails the comparison.
  if (views.view_zoom > 0 && std::isfinite(views.view_zoom)) state.emplace_back("viewport", viewport(views));
  if (state.size() == 1) return std::nullopt;
  return json::to_string(std::move(state));
}

}  // namespace korvane::legacy
