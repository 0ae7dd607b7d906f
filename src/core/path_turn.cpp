#include "core/path_turn.h"

#include <set>

#include "core/locked.h"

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

}  // namespace

Path resolved_path(const Path& path) {
  std::error_code error;
  const Path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path.lexically_normal() : resolved;
}

// A target that is a link is replaced, not followed, so only its folder is resolved.
PathTurn::PathTurn(const Path& target) : path_(resolved_path(target.parent_path() / ".") / target.filename()) {
  auto taken = turns().taken.lock();
  taken.wait(turns().given_back, [&] { return !taken->contains(path_); });
  taken->insert(path_);
}

PathTurn::~PathTurn() {
  turns().taken.lock()->erase(path_);
  turns().given_back.notify_all();
}

}  // namespace korvane
