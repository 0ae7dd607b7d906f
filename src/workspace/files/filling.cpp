// The steps by which a new workspace is filled, whether from an archive, an import or another workspace.
#include "workspace/workspace.h"

namespace korvane {

Result<void> Workspace::restore_capture(CaptureRecord capture) {
  if (!replace_capture([&](CaptureRecord& record) { record = std::move(capture); })) {
    return fail("a capture was started while the file was being read");
  }
  return {};
}

void Workspace::finish_restore(const FileState& state) {
  {
    const auto file = file_.lock();
    *file = {.path = state.path, .dirty = state.dirty, .legacy = state.legacy, .changes = file->changes + 1};
    broadcast(file->message());
  }
  recompute_measures();
  publish_capture_config();
  publish_state();
  if (auto message = ui_state_message()) broadcast(*std::move(message));
}

}  // namespace korvane
