// The states that a draft and its target pass through when the draft takes the target's place by exchanging their
// names, so that what stood at the target's name at that very moment can be compared with what the caller expected,
// and what the next start does with what a writer that was killed in each of them left.
//
// The writer enters the states in order, and records in a file of its own, before it enters one, each state that the
// start could not otherwise tell from the one before by what the two names hold. The start reads that record, with the
// digests of what the names hold and of what the writer expected, back into a state here, and does what its rule says.
// A new state is one more case of `DraftState`, which the compiler makes `rule_of` give a rule for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json/record.h"

namespace korvane {

enum class DraftState : std::uint8_t {
  /// The draft's name holds part of the new version, or all of it before it is on the disk. The target's name holds
  /// what it held.
  written,
  /// The draft holds the whole new version, on the disk, and is recorded as coming. The target's name holds what it
  /// held: it can be exchanged from now on, unless another program holds the target open to write, which ends the
  /// writing here. From here on the writer holds a lease on each of the two files, where the file system gives them.
  whole,
  /// The names are exchanged: the target's holds the new version, and the draft's what the target's held at that
  /// moment, which may be the user's, and is so too once another program has opened it to write since its lease.
  exchanged,
  /// The draft's name holds what the writer expected the target to hold, the version that the new one replaces, which
  /// no other program has opened to write since its lease and which is removed.
  replaced,
  /// The names are exchanged again, since the target's held what the writer did not expect, or another program opened
  /// it to write: it holds that again, and the draft's the new version, unless the target's file was written in the
  /// moment that the new version had its name. A new version that another program opened to write in that moment is
  /// that program's, and the writer keeps it beside the target under a free name.
  exchanged_back,
  /// Nothing at the draft's name is the writer's: the new version is in place, or the draft is removed.
  done,
};
/// A caller's record keeps these words: one may be added, never changed.
KORVANE_ENUM(DraftState, "written", "whole", "exchanged", "replaced", "exchanged_back", "done");

/// What becomes of what has the draft's name, in a writer that stops in a state or at the next start.
enum class Recovery : std::uint8_t {
  /// It is the writer's: a draft, whole or not, or the version replaced. It is removed.
  remove,
  /// It is what the target's name held, which may be the user's, whatever became of the target's name since. It goes
  /// back there when nothing has that name but the new version that took it, and else beside it, under a free name.
  put_back,
  /// It is none of the writer's, and stays.
  leave,
};

struct DraftStateRule {
  /// Whether the writer records that the draft is in this state before it enters it, because what the names hold does
  /// not tell it from the state before.
  bool recorded;
  Recovery recovery;
};

constexpr DraftStateRule rule_of(DraftState state) {
  switch (state) {
    case DraftState::written:
      return {.recorded = false, .recovery = Recovery::remove};
    case DraftState::whole:
      return {.recorded = true, .recovery = Recovery::remove};
    case DraftState::exchanged:
      return {.recorded = false, .recovery = Recovery::put_back};
    case DraftState::replaced:
      return {.recorded = false, .recovery = Recovery::remove};
    case DraftState::exchanged_back:
      return {.recorded = false, .recovery = Recovery::remove};
    case DraftState::done:
      return {.recorded = false, .recovery = Recovery::leave};
  }
  std::unreachable();
}

/// What a start finds of a draft that a killed writer left, by digests that the caller computes and records.
struct FoundDraft {
  /// The last state that the writer recorded since it made the draft; none where its record predates these states.
  std::optional<DraftState> recorded;
  std::optional<std::string> draft;   ///< The digest of the regular file that has the draft's name.
  std::optional<std::string> target;  ///< The same of the target's name; none for nothing or anything else.
  std::string coming;                 ///< The new version's.
  std::string replaced;               ///< The version that the writer expected the target to hold; empty for none.
};

/// The state in which the writer of what `found` describes stopped, as far as what is left tells it: `exchanged_back`
/// leaves what `whole` does, or what `exchanged` does, and `done` nothing at the draft's name.
DraftState state_found(const FoundDraft& found);

}  // namespace korvane
