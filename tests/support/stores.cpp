/*
 * Fills a transition store through its writer in a single publish, and reads one back through a
 * cursor over a snapshot, as lists that tests can compare and print.
 */
#include "support/stores.h"

#include "trs/cursor.h"

namespace korvane {

TrsStorePtr store_of(const std::vector<Sample>& edges, Sample end, bool initial_level) {
  auto store = std::make_shared<TrsStore>();
  TrsWriter writer = store->writer();
  writer.extend(0, initial_level);
  // Each edge flips the level that the writer stands at: edges 5 and 9 from low give high@5,
  // low@9.
  for (const Sample edge : edges) writer.push(edge, !writer.level());
  writer.extend(end, writer.level());
  writer.publish();
  return store;
}

LevelChanges transitions_of(const TrsStorePtr& store) {
  LevelChanges transitions;
  TrsCursor cursor(store->snapshot());
  while (const auto transition = cursor.next()) transitions.push_back({transition->sample, transition->level});
  return transitions;
}

std::vector<Sample> edges_of(const TrsStorePtr& store) {
  std::vector<Sample> edges;
  TrsCursor cursor(store->snapshot());
  cursor.next();
  while (const auto edge = cursor.next()) edges.push_back(edge->sample);
  return edges;
}

std::ostream& operator<<(std::ostream& out, const LevelChange& change) {
  return out << (change.level ? "high@" : "low@") << change.sample;
}

}  // namespace korvane
