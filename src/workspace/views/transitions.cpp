/*
 * Answers questions about one channel by placing a cursor in a snapshot and stepping from there. A
 * snapshot's first entry is the initial level and not an edge: the list of transitions includes
 * it, while the edge searches must leave it out.
 */
#include "workspace/views/transitions.h"

#include <limits>

#include "trs/cursor.h"

namespace korvane {
namespace {

constexpr std::uint32_t MAX_TRANSITIONS = 1'000'000;
// Summed by field, since a struct of the two would be padded; a record is nine bytes.
constexpr std::size_t RECORD_BYTES = sizeof(Sample) + sizeof(std::uint8_t);

std::optional<Sample> sample_of_edge(const std::optional<Transition>& transition) {
  if (!transition || transition->is_first) return std::nullopt;
  return transition->sample;
}

}  // namespace

LevelChanges transitions_between(TrsSnapshotPtr snapshot, Sample from, Sample to, std::optional<std::uint32_t> max) {
  const std::size_t limit = std::min(max.value_or(MAX_TRANSITIONS), MAX_TRANSITIONS);
  LevelChanges found;
  TrsCursor cursor(std::move(snapshot));
  cursor.seek(from);
  // A copy steps back, so the main cursor stays at `from`. This entry is added before the limit is
  // looked at, so a `max` of 0 still returns it.
  if (const auto before = TrsCursor(cursor).prev()) found.push_back({before->sample, before->level});
  while (found.size() < limit) {
    const auto transition = cursor.next();
    if (!transition || transition->sample >= to) break;
    found.push_back({transition->sample, transition->level});
  }
  return found;
}

BinaryReply encode_transitions_reply(std::uint32_t request_id, const LevelChanges& transitions) {
  BinaryReply reply = begin_binary_reply(request_id, sizeof(std::uint32_t) + transitions.size() * RECORD_BYTES);
  append_le(reply, static_cast<std::uint32_t>(transitions.size()));
  for (const auto& [sample, level] : transitions) append_le(reply, sample, static_cast<std::uint8_t>(level));
  return reply;
}

std::optional<Sample> edge_before(TrsSnapshotPtr snapshot, Sample sample) {
  TrsCursor cursor(std::move(snapshot));
  cursor.seek(sample);
  return sample_of_edge(cursor.prev());
}

std::optional<Sample> edge_after(TrsSnapshotPtr snapshot, Sample sample) {
  // The seek below adds one, which would overflow here.
  if (sample == std::numeric_limits<Sample>::max()) return std::nullopt;
  TrsCursor cursor(std::move(snapshot));
  cursor.seek(sample + 1);
  // From -5 the cursor stands before the initial level, which has to be stepped over to reach the
  // first edge.
  if (cursor.ordinal() == 0) cursor.next();
  return sample_of_edge(cursor.next());
}

}  // namespace korvane
