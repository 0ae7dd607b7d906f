// The states that a draft and its target pass through when the draft takes the target's place by exchanging their
// names, so that what stood at the target's name at that very moment can be compared with what the caller expected,
// and what the next start does with what a writer that was killed in each of them left.
//
// The writer enters the states in order. One that the start could not tell from a later one by what the two names hold
// is marked on the draft itself, by an extended attribute that the next state takes off: a draft cut short holds part
// of the new version as an exchanged one holds the user's file, but only ours is marked. The start reads the mark, the
// digests of what the names hold and those that the caller recorded back into a state here, and does what its rule
// says. A new state is one more case of `DraftState`, which the compiler makes `rule_of` give a rule for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json/record.h"
#include "core/path.h"
#include "core/platform/file.h"

namespace korvane {

enum class DraftState : std::uint8_t {
  /// The draft's name holds part of the new version, or all of it before it is on the disk, marked so from the
  /// moment that the draft is made, before anything is written to it. The target's name holds what it held.
  written,
  /// The draft holds the whole new version, on the disk, and its mark is off. The target's name holds what it held: it
  /// can be exchanged from now on.
  whole,
  /// The names are exchanged: the target's holds the new version, and the draft's what the target's held at that
  /// moment, which may be the user's.
  exchanged,
  /// The draft's name holds what the writer expected the target to hold, the version that the new one replaces, which
  /// is removed.
  replaced,
  /// The names are exchanged again, since the target's held what the writer did not expect: it holds that again, and
  /// the draft's the new version, unless the target's file was written in the moment that the new version had its
  /// name.
  exchanged_back,
  /// Nothing at the draft's name is the writer's: the new version is in place, or the draft is removed.
  done,
};
/// Marks and the callers' records keep these words: one may be added, never changed.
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
  /// Whether the draft is marked with this state while it is in it, because what the names hold does not tell it from
  /// a later one.
  bool marked;
  Recovery recovery;
};

constexpr DraftStateRule rule_of(DraftState state) {
  switch (state) {
    case DraftState::written:
      return {.marked = true, .recovery = Recovery::remove};
    case DraftState::whole:
      return {.marked = false, .recovery = Recovery::remove};
    case DraftState::exchanged:
      return {.marked = false, .recovery = Recovery::put_back};
    case DraftState::replaced:
    // What its draft's name holds is found so only when it is the new version; otherwise as `exchanged`'s.
    case DraftState::exchanged_back:
      return {.marked = false, .recovery = Recovery::remove};
    case DraftState::done:
      return {.marked = false, .recovery = Recovery::leave};
  }
  std::unreachable();
}

/// Marks the draft with `state`, or takes its mark off for none. Where the file system keeps no extended attributes
/// the draft stays unmarked, which only the start's reading of it feels.
Result<void> mark_draft(const File& draft, std::optional<DraftState> state);

/// What a draft's mark says.
struct DraftMark {
  bool kept = true;  ///< Whether the file system keeps marks; where it does not, no draft has one.
  std::optional<DraftState> state;
};

/// That of the draft at `path`, not followed.
DraftMark mark_of(const Path& draft);

/// What a start finds of a draft that a killed writer left, by digests that the caller computes and records.
struct FoundDraft {
  /// The last state that the caller recorded of the draft: `written` from the moment that the draft may be made, which
  /// says that it is marked until it is whole; none where that record predates marks.
  std::optional<DraftState> recorded;
  DraftMark mark;
  std::optional<std::string> draft;   ///< The digest of the regular file that has the draft's name.
  bool empty = false;                 ///< That file is empty.
  std::optional<std::string> target;  ///< The same of the target's name; none for nothing or anything else.
  std::string coming;                 ///< The new version's.
  std::string replaced;               ///< The version that the writer expected the target to hold; empty for none.
};

/// The state in which the writer of what `found` describes stopped, as far as what is left tells it: `exchanged_back`
/// leaves what `whole` does, or what `exchanged` does, and `done` nothing at the draft's name.
DraftState state_found(const FoundDraft& found);

}  // namespace korvane
