#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace korvane {

/// A shared pointer that one thread replaces while any others load it, none ever waiting for another.
/// (`std::atomic<std::shared_ptr>` takes a lock.)
template <typename T>
class Published {
 public:
  using Pointer = std::shared_ptr<const T>;

  explicit Published(Pointer value) { store(std::move(value)); }

  Pointer load() const {
    ++loading_;
    Pointer value = *current_.load();
    --loading_;
    return value;
  }

  void store(Pointer value) {
    slots_.push_back(std::make_unique<Pointer>(std::move(value)));
    current_ = slots_.back().get();
    // A load that begins from here on finds the new slot. One under way may be copying from an older slot, which then
    // stays until the next store.
    if (loading_ == 0) slots_.erase(slots_.begin(), slots_.end() - 1);
  }

 private:
  std::vector<std::unique_ptr<Pointer>> slots_;  ///< The last is the current one.
  std::atomic<const Pointer*> current_ = nullptr;
  mutable std::atomic<unsigned> loading_ = 0;
};

}  // namespace korvane
