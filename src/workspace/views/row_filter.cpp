/*
 * Checks decoded rows against a filter: channel, time and duration come first, and texts are
 * searched only for rows that pass those. Both sides of a text search are lowercased. Each search
 * remembers its answer under the text's id, so matching changes the matcher, and an id must keep
 * its text while the matcher lives.
 */
#include "workspace/views/row_filter.h"

#include <algorithm>

#include "core/saturate.h"
#include "core/text.h"

namespace korvane {

bool tests_rows(const RowFilter& filter) { return filter != RowFilter{.sources = filter.sources}; }

RowMatcher::TextSearch::TextSearch(std::string_view part) : part_(to_lower(part)) {}

bool RowMatcher::TextSearch::found_in(const DecoderOutput& output, TextId text) {
  if (part_.empty()) return true;
  if (text >= found_.size()) found_.resize(text + 1);
  std::optional<bool>& found = found_[text];
  if (!found) found = to_lower(output.text(text)).contains(part_);
  return *found;
}

RowMatcher::RowMatcher(const RowFilter& filter, const DecoderOutput& output)
    : filter_(filter), output_(output), title_(filter.title), content_(filter.content) {}

bool RowMatcher::matches_item(const DecItem& item) {
  return matches_place(item.channel, item.start, item.end) && content_.found_in(output_, output_.first_content(item));
}

bool RowMatcher::matches_packet(const DecPacket& packet, Sample end) {
  return matches_place(packet.channel, packet.start, end) && title_.found_in(output_, packet.title) &&
         content_.found_in(output_, packet.content);
}

bool RowMatcher::matches_place(Channel channel, Sample start, Sample end) const {
  if (!filter_.channels.empty() && std::ranges::find(filter_.channels, channel) == filter_.channels.end()) return false;
  end = std::max(end, start);
  const Sample duration = saturating_sub(end, start);
  // An unset bound falls back to the value it is compared with, so that test passes. Bounds are
  // inclusive: a row from 5 to 10 still matches a `from` of 10.
  return end >= filter_.from.value_or(end) && start <= filter_.to.value_or(start) &&
         duration >= filter_.dur_min.value_or(duration) && duration <= filter_.dur_max.value_or(duration);
}

}  // namespace korvane
