#include "device/capture_status.h"

#include <algorithm>

#include "core/panic.h"
#include "core/thread.h"

namespace korvane {

std::string_view to_string(CaptureState state) {
  constexpr std::string_view NAMES[] = {"configuring", "purging", "pretrigger", "waiting_trigger",
                                        "sampling",    "done",    "error",      "preparing"};
  const std::size_t index = std::to_underlying(state);
  return index < std::size(NAMES) ? NAMES[index] : "error";
}

void CaptureStatus::fail(std::string text) {
  error_text_.replace(std::move(text));
  state = CaptureState::error;
}

CaptureHandle CaptureHandle::finished(TrsStores stores, Sample length, Sample trigger_sample) {
  CaptureHandle capture{.stores = std::move(stores)};
  capture.status->progress = length;
  capture.status->trigger_sample = trigger_sample;
  capture.status->state = CaptureState::done;
  *capture.stop = true;
  return capture;
}

CaptureHandle start_capture_thread(std::size_t channels, Acquisition acquire) {
  CaptureHandle capture{.stores = make_stores(channels)};
  const Result<void> started = try_spawn_thread(
      "capture", [capture, writers = take_writers(capture.stores), acquire = std::move(acquire)]() mutable {
        Result<void> outcome = fail("the capture panicked; see the server output");
        run_guarded([&] { outcome = acquire(capture, writers); });
        run_guarded([&] { std::ranges::for_each(writers, &TrsWriter::publish); });
        acquire = nullptr;
        if (outcome) {
          capture.status->state = CaptureState::done;
        } else {
          capture.status->fail(outcome.error());
        }
      });
  // The acquisition has gone with the task, and nothing was captured.
  if (!started) capture.status->fail(started.error());
  return capture;
}

}  // namespace korvane
