/*
 * Keeps the open workspaces in a map by id, behind one lock that is held only while the map is
 * read or changed. Callers get shared pointers and work on them unlocked.
 */
#include "server/registry.h"

#include <random>

#include "workspace/workspace.h"

namespace korvane {
namespace {

/// Odd and below 2^48, which leaves ids exact in a client whose numbers are doubles.
std::uint64_t next_workspace_id_seed() {
  std::random_device source;
  return std::uniform_int_distribution<std::uint64_t>(0, (std::uint64_t{1} << 48) - 1)(source) | 1;
}

}  // namespace

Registry::Registry() : next_id_(next_workspace_id_seed()) {}

void Registry::add(const std::shared_ptr<Workspace>& workspace) {
  // An id that is already present keeps its first workspace.
  workspaces_.lock()->emplace(workspace->id, workspace);
}

std::shared_ptr<Workspace> Registry::find(std::uint64_t id) const {
  const auto workspaces = workspaces_.lock();
  const auto found = workspaces->find(id);
  return found == workspaces->end() ? nullptr : found->second;
}

std::shared_ptr<Workspace> Registry::remove(std::uint64_t id) {
  // The lock is released once the entry is out, so a workspace is not destroyed under it.
  const auto entry = workspaces_.lock()->extract(id);
  return entry ? entry.mapped() : nullptr;
}

// A snapshot: workspaces may be added or removed while the caller goes through it.
std::vector<std::shared_ptr<Workspace>> Registry::all() const {
  std::vector<std::shared_ptr<Workspace>> list;
  const auto workspaces = workspaces_.lock();
  for (const auto& [id, workspace] : *workspaces) list.push_back(workspace);
  return list;
}

}  // namespace korvane
