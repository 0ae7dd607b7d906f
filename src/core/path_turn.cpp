#include "core/path_turn.h"

#include <set>

#include "core/locked.h"
#include "core/platform/file.h"

namespace korvane {
namespace {

struct Turns {
  Locked<std::set<Path>> taken;
  std::condition_variable given_back;
};

Turns& turns() {
  static Turns& all = *new Turns;  // Never destroyed: detached threads use it.
  return all;
}

/// The file that a draft replaces is the one its links lead to, whose own name may not exist yet.
Path turn_of(const Path& target) {
  if (Result<Destination> destination = writable_destination(target)) return std::move(destination->path);
  // What is refused has a turn all the same.
  return resolved_path(target.parent_path() / ".") / target.filename();
}

}  // namespace

Path resolved_path(const Path& path) {
  std::error_code error;
  const Path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path.lexically_normal() : resolved;
}

PathTurn::PathTurn(const Path& target) : path_(turn_of(target)) {
  auto taken = turns().taken.lock();
  taken.wait(turns().given_back, [&] { return !taken->contains(path_); });
  taken->insert(path_);
}

PathTurn::~PathTurn() {
  turns().taken.lock()->erase(path_);
  turns().given_back.notify_all();
}

}  // namespace korvane
