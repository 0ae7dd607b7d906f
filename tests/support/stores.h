// Making transition stores from lists, and reading them back.
#pragma once

#include <ostream>

#include "trs/store.h"

namespace korvane {

/// A finished store that starts at `initial_level` and changes level at each of `edges`.
TrsStorePtr store_of(const std::vector<Sample>& edges, Sample end, bool initial_level = false);

/// Every transition that the store has published, the record of the initial level first.
LevelChanges transitions_of(const TrsStorePtr& store);

/// The samples of the published edges: the transitions after the record of the initial level.
std::vector<Sample> edges_of(const TrsStorePtr& store);

/// For the messages of failed tests.
std::ostream& operator<<(std::ostream& out, const LevelChange& change);

}  // namespace korvane
