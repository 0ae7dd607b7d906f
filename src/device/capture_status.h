// What a capture's thread and its workspace share.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/locked.h"
#include "core/result.h"
#include "core/sample.h"
#include "device/sync_points.h"
#include "trs/store.h"

namespace korvane {

enum class CaptureState : std::uint8_t {
  configuring,
  purging,
  pretrigger,
  waiting_trigger,
  sampling,
  done,
  error,
  preparing
};

/// The name that clients know the state by.
std::string_view to_string(CaptureState state);

/// Whether the capture goes on. A byte beyond the last state reads as `error`, which ends it.
inline bool is_running(CaptureState state) {
  return state <= CaptureState::sampling || state == CaptureState::preparing;
}

/// How far one capture has got. Its thread writes it and anyone may read it. The thread publishes its stores before
/// it raises `progress`, and ends with the state `done` or with `fail`; it never leaves those two.
class CaptureStatus {
 public:
  std::atomic<CaptureState> state = CaptureState::configuring;
  std::atomic<Sample> progress = 0;         ///< Samples acquired so far.
  std::atomic<Sample> trigger_sample = -1;  ///< Negative while unknown.
  std::atomic<std::int64_t> pretrig_ms_left = 0;
  std::atomic<std::int64_t> pretrig_ms_total = 0;  ///< 0 outside the pre-trigger phase.

  /// Ends the capture as failed. Whoever sees the state `error` finds the text.
  void fail(std::string text);
  std::optional<std::string> error_text() const { return error_text_.copy(); }

 private:
  Locked<std::optional<std::string>> error_text_;
};

/// One capture, running or ended. Copies refer to the same capture.
struct CaptureHandle {
  TrsStores stores;  ///< One per channel.
  std::shared_ptr<CaptureStatus> status = std::make_shared<CaptureStatus>();
  std::shared_ptr<OciSyncPoints> sync_points = std::make_shared<OciSyncPoints>();
  /// Raising it is the only way to end a capture early.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  /// The capture of data that came from no device: loaded, copied, edited or simulated.
  static CaptureHandle finished(TrsStores stores, Sample length, Sample trigger_sample = -1);
};

/// Fills a capture's stores through their writers, until it is complete or asked to stop.
using Acquisition = std::move_only_function<Result<void>(const CaptureHandle&, std::vector<TrsWriter>&)>;

/// Makes a capture of empty stores and runs `acquire` on a thread of its own. However that ends, by a panic too, the
/// stores are published and `acquire` is destroyed with the device it owns. Only then is the capture done or failed.
CaptureHandle start_capture_thread(std::size_t channels, Acquisition acquire);

}  // namespace korvane
