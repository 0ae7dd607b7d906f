#include "core/draft_exchange.h"

namespace korvane {

DraftState state_found(const FoundDraft& found) {
  const auto holds = [](const std::optional<std::string>& digest, const std::string& expected) {
    return digest && !expected.empty() && *digest == expected;
  };
  // Until the draft is whole, what has its name is the draft, however much of it was written.
  if (found.recorded == DraftState::written) return DraftState::written;
  if (holds(found.draft, found.coming)) return DraftState::whole;
  if (holds(found.draft, found.replaced)) return DraftState::replaced;
  // A writer that recorded no states left a draft that was cut short, not exchanged, beside the version it expected.
  if (!found.recorded && holds(found.target, found.replaced)) return DraftState::written;
  return DraftState::exchanged;
}

}  // namespace korvane
