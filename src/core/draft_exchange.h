// The states that a draft and its target pass through when the draft takes the target's place by exchanging their
// names, so that what stood at the target's name at that very moment can be compared with what the caller expected,
// and what the next start does with what a writer that was killed in each of them left.
//
// The writer enters the states in order, through one function that checks, in the debug and sanitizer builds, that
// `may_follow` allows each step. One that the start could not tell from a later one by what the two names hold is
// marked on the draft itself, by an extended attribute that the next state takes off: a draft cut short holds part of
// the new version as an exchanged one holds the user's file, but only ours is marked. The mark names the very file that
// it was set on, so that the start reads it only on a file that the server made: a copy of a draft, or a script that
// took the attribute by hand, is not ours. The start reads the mark, the digests of what the names hold and those that
// the caller recorded back into a state here, and does what its rule says. A new state is one more case of
// `DraftState`, which the compiler makes `rule_of` give a rule for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/json/record.h"
#include "core/path.h"
#include "core/platform/file.h"

namespace korvane {

/// What the names of a target's drafts end in: the draft's own, and the one that the new version stands at for a
/// moment where the file system cannot exchange two names.
inline constexpr std::string_view DRAFT_SUFFIX = ".part";
inline constexpr std::string_view ASIDE_SUFFIX = ".part.new";

/// The name of the draft of the file named `target`.
std::string draft_name_of(std::string_view target);
/// The name that the new version of `target` stands at while the target's file is taken to the draft's name.
std::string aside_name_of(std::string_view target);
/// The name that the new version of the draft `draft` stands at for that moment.
std::string aside_of_draft(std::string_view draft);
/// The name of the file whose draft, or new version set aside, `name` is; none for any other name.
std::optional<std::string> target_of_draft(std::string_view name);

/// The extended attribute that marks a draft while it is `written`. It is never copied onto a new version.
inline constexpr const char* DRAFT_MARK = "user.korvane.draft";

class Lease;

enum class DraftState : std::uint8_t {
  /// The draft's name holds part of the new version, or all of it before it is on the disk, marked so from the
  /// moment that the draft is made, before anything is written to it. The target's name holds what it held.
  written,
  /// The draft holds the whole new version, on the disk, and its mark is off. The target's name holds what it held: it
  /// can be exchanged from now on, unless another program holds the target open to write, which ends the exchange
  /// here. From here on the exchange holds a lease on each of the two files, where the file system gives them.
  whole,
  /// Where the file system cannot exchange two names: the new version has left the draft's name for the one that
  /// `aside_name_of` gives, and the target's name is then taken to the draft's, which holds from then on what the
  /// target's held at that moment, as in `exchanged`; the target's name holds nothing until the new version takes it,
  /// unless another file took it meanwhile. The new version set aside is the writer's.
  set_aside,
  /// The names are exchanged: the target's holds the new version, and the draft's what the target's held at that
  /// moment, which may be the user's, and is so too once another program has opened it to write since its lease.
  exchanged,
  /// The draft's name holds what the writer expected the target to hold, the version that the new one replaces, which
  /// no other program has opened to write since its lease and which is removed.
  replaced,
  /// The names are exchanged again, since the target's held what the writer did not expect, or another program opened
  /// it to write: it holds that again, and the draft's the new version, unless the target's file was written in the
  /// moment that the new version had its name. A new version that another program holds open to write, or wrote, in
  /// that moment is that program's, and the writer keeps it beside the target under a free name; one that holds just
  /// what the writer wrote, and that nothing holds open to write, is removed.
  exchanged_back,
  /// Nothing at the draft's name is the writer's: the new version is in place, or the draft is removed.
  done,
};
/// Marks and the callers' records keep these words: one may be added, never changed.
KORVANE_ENUM(DraftState, "written", "whole", "set_aside", "exchanged", "replaced", "exchanged_back", "done");

/// What becomes of what has the draft's name, in a writer that stops in a state or at the next start.
enum class Recovery : std::uint8_t {
  /// It is the writer's: a draft, whole or not, or the version replaced. It is removed, unless another program holds it
  /// open to write, which makes it that program's: then it is put back as below.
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
    // What has the draft's name, if anything, is the target's file; the new version set aside is removed.
    case DraftState::set_aside:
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

/// Whether a writer in state `from` may enter `to`: the next states in order, `set_aside` only on the way from `whole`
/// to `exchanged`, and `done` from any, as when a step fails and the writer has done what the state's rule says.
constexpr bool may_follow(DraftState from, DraftState to) {
  using enum DraftState;
  switch (from) {
    case written:
      return to == whole || to == done;
    case whole:
      return to == set_aside || to == exchanged || to == done;
    case set_aside:
      return to == exchanged || to == done;
    case exchanged:
      return to == replaced || to == exchanged_back || to == done;
    case replaced:
    case exchanged_back:
      return to == done;
    case done:
      return false;
  }
  std::unreachable();
}

/// Marks the draft with `state` and with the file's own identity, or takes its mark off for none. Where the file
/// system keeps no extended attributes the draft stays unmarked, which only the start's reading of it feels.
Result<void> mark_draft(const File& draft, std::optional<DraftState> state);

/// What a draft's mark says.
struct DraftMark {
  bool kept = true;  ///< Whether the file system keeps marks; where it does not, no draft has one.
  /// None where the file has no mark, or one that was set on another file, or one that names no state.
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
/// leaves what `whole` does, or what `exchanged` does, and `done` nothing at the draft's name. Where nothing tells a
/// draft cut short from a file exchanged, as without marks, it is taken as exchanged, which keeps it.
DraftState state_found(const FoundDraft& found);

/// Where `put_back` left what had the draft's name.
struct PutBack {
  enum class Where : std::uint8_t {
    back,      ///< At the target's name.
    beside,    ///< Under a free name beside the target's, `name`.
    at_draft,  ///< Still at the draft's name, as no free name could be had.
  };
  Where where = Where::back;
  std::string name;
  /// Why the exchange back failed, where the file went back by a plain rename instead.
  std::optional<std::string> not_exchanged;
  /// The new version that the exchange back brought to the draft's name, kept beside the target under this name as
  /// another program held it open to write, or had written it, in the moment it had the target's name.
  std::optional<std::string> new_version_kept;
  bool new_version_changed = false;  ///< The one kept differs from what the writer wrote.
  bool exchanged_back = false;       ///< The names were exchanged again.
};

/// Puts back at `target` of `folder` what `draft` holds, which may be the user's file, over the new version that took
/// its place (the file whose content `is_new_version` says is it) by exchanging their names, or where nothing has the
/// target's name; else beside it, under the first free name such as "name(1).js". The new version that the exchange
/// brings back to the draft's name is removed only while it holds just what was written and no other program holds it
/// open to write, and is otherwise kept beside. Where names cannot be exchanged, the new version is replaced by a plain
/// rename, unless another program holds it open to write.
PutBack put_back(const File& folder, const std::string& draft, const std::string& target,
                 const std::function<bool(const std::string&)>& is_new_version);

/// What a lease that could not be taken leaves unguarded, said as a reason: "the file system gives no leases", for
/// instance; none where the lease was taken or refused for a writer.
std::optional<std::string> unguarded_reason(const Lease& lease);

}  // namespace korvane
