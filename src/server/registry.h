#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "core/locked.h"

namespace korvane {

class Workspace;

/// The open workspaces. One stays here until it is closed, whether or not a session is attached. Any thread may call.
class Registry {
 public:
  Registry();

  /// Ids count up from a random start, so that a client cannot take a workspace of this run for one of the last.
  std::uint64_t new_id() { return next_id_++; }

  void add(const std::shared_ptr<Workspace>& workspace);
  /// These two return null for an unknown id.
  std::shared_ptr<Workspace> find(std::uint64_t id) const;
  std::shared_ptr<Workspace> remove(std::uint64_t id);

  /// By ascending id.
  std::vector<std::shared_ptr<Workspace>> all() const;

 private:
  std::atomic<std::uint64_t> next_id_;
  Locked<std::map<std::uint64_t, std::shared_ptr<Workspace>>> workspaces_;
};

}  // namespace korvane
