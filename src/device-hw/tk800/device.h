#pragma once

#include <functional>

#include "device-hw/d3xx_device.h"
#include "device-hw/tk800/link.h"

namespace korvane::tk800 {

/// One group's FT601, which the capture reads while the pattern generator writes to it.
class Bridge {
 public:
  explicit Bridge(D3xxDevice device) : device_(std::move(device)) {}

  /// Whoever waits for the lock holds the turnstile, so a reader that locks again at once cannot keep a writer out.
  [[nodiscard]] auto lock() {
    const std::scoped_lock queued(turnstile_);
    return device_.lock();
  }

 private:
  std::mutex turnstile_;
  Locked<D3xxDevice> device_;
};

/// An open TK800. Destroying it closes the bridges, and the link with its last user.
struct Tk800Device {
  std::shared_ptr<Tk800Link> link;
  std::vector<std::unique_ptr<Bridge>> bridges;
  std::string serial;

  std::size_t group_count() const { return bridges.size(); }
};

/// Told that the bridges are being reset for this attempt, of so many.
using RecoveryReporter = std::function<void(int attempt, int attempts)>;

/// Waits for the device to finish starting, and resets its bridges when they will not open: it may take half a
/// minute. All TK800s give their bridges the same serials, so a process can hold only one at a time.
Result<Tk800Device> open_tk800(const std::string& serial, const RecoveryReporter& report_recovery);

}  // namespace korvane::tk800
