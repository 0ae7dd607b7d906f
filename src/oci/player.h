// The seam between a pattern script and what plays its chunks: a preview, or a device's driver.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "oci/chunk.h"

namespace korvane::oci {

/// One thread at a time calls it, except that `stop()` may be read from any.
class OciPlayer {
 public:
  virtual ~OciPlayer() = default;

  virtual OciConfig config() const = 0;
  /// Ends the script when it rises, and must end the two calls below as well.
  virtual const std::atomic<bool>& stop() const = 0;

  /// Starts the chunk, in place of what is playing.
  virtual Result<void> play(const OciChunk& chunk) = 0;
  /// Whether the chunk has played to its end within the time.
  virtual bool wait_done(std::optional<std::chrono::milliseconds> timeout) = 0;
};

/// A hold on a device's generator. Any thread may call it, also after the script has ended.
class OciControl {
 public:
  virtual ~OciControl() = default;

  /// As the device last reported it; does not block.
  virtual bool paused() const = 0;
  virtual Result<void> resume() = 0;
};

/// A device's generator during one capture.
class OciDevice : public OciPlayer {
 public:
  virtual std::shared_ptr<OciControl> control() const = 0;
  /// What the driver has left for the user to read.
  virtual std::vector<std::string> take_notes() = 0;
};

/// Feeds a device's generator, on a thread of its own, until it has no more chunks or the capture stops. When it
/// returns without having played one, none will come.
using GeneratorJob = std::move_only_function<void(OciDevice&)>;

}  // namespace korvane::oci
