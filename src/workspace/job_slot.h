#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/locked.h"

namespace korvane {

/// The jobs during which a workspace must not change.
enum class Job { csv_export, overlay };

/// Lets one such job run at a time. Any thread may call it.
class JobSlot {
  using Holder = Locked<std::optional<Job>>;

 public:
  /// Holds the slot until it is reset or destroyed. It may outlive the slot.
  using Claim = std::shared_ptr<void>;

  /// Null when the slot is taken.
  [[nodiscard]] Claim claim(Job job) {
    {
      const auto holder = holder_->lock();
      if (*holder) return nullptr;
      *holder = job;
    }
    return {holder_.get(), [holder = holder_](void*) { holder->replace(std::nullopt); }};
  }

  /// Why nothing may be changed now; none while the slot is free.
  std::optional<std::string_view> busy_reason() const {
    const std::optional<Job> job = holder_->copy();
    if (!job) return std::nullopt;
    if (job == Job::overlay) {
      return "The signal overlay is being applied to this workspace. Wait for it to finish before changing anything.";
    }
    return "A CSV export of this workspace is running. Wait for it to finish, or cancel it, before changing anything.";
  }

 private:
  const std::shared_ptr<Holder> holder_ = std::make_shared<Holder>();
};

}  // namespace korvane
