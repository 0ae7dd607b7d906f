// Copying a workspace.
#include "workspace/files/content.h"

#include "workspace/workspace.h"

namespace korvane {
namespace {

// Gives the copy stores of its own, so that a capture still running does not add to them. If the
// progress was 1000 and the snapshots reach 1200, the length stays 1000.
CaptureHandle frozen(const CaptureHandle& capture) {
  // Read the progress first: snapshots taken afterwards are sure to reach that far.
  const Sample length = capture.status->progress;
  const Sample trigger_sample = capture.status->trigger_sample;
  TrsStores stores;
  for (const TrsStorePtr& store : capture.stores) stores.push_back(TrsStore::from_snapshot(store->snapshot()));
  return CaptureHandle::finished(std::move(stores), length, trigger_sample);
}

NewRows numbered(const TrsStores& stores) {
  // The size before each addition is the row's number, so the stores become rows 0, 1, 2 and so
  // on.
  NewRows rows;
  for (const TrsStorePtr& store : stores) rows.emplace_back(static_cast<Channel>(rows.size()), store);
  return rows;
}

}  // namespace

WorkspaceContent Workspace::content() {
  settle_last_capture();
  WorkspaceContent content = {.source = source(),
                              .capture = capture_record(),
                              .decoders = decoder_instance_copies(),
                              .pattern = pattern_generator(),
                              .generate_on_trigger = generate_on_trigger,
                              .annotations = annotations(),
                              .ui_state = ui_state_.copy()};
  // Without a capture the handle stays empty.
  content.capture.handle = content.capture.handle.transform(frozen);
  // One lock covers both reads, so the rows and the builders belong to the same state.
  const auto generation = generation_.lock();
  content.generation = generation->rows();
  content.builders = generation->saved_builders();
  return content;
}

std::uint64_t Workspace::capture_size_bytes() const {
  std::uint64_t size = 0;
  if (const std::optional<CaptureHandle> handle = capture()) {
    for (const TrsStorePtr& store : handle->stores) size += store->snapshot()->encoded_bytes();
  }
  return size;
}

// Waits for a load to end, so as not to copy half a workspace. A decoder that cannot be attached
// is logged and left out, and the rest is still copied.
std::shared_ptr<Workspace> Workspace::duplicate(WorkspaceId copy_id) {
  load_gate.await_load();
  WorkspaceContent original = content();
  // Reads the sampling before the next line moves the capture away.
  auto copy = std::make_shared<Workspace>(copy_id, original.source, original.capture.sampling);
  copy->restore_capture(std::move(original.capture)).value();
  if (original.ui_state) copy->set_ui_state(*std::move(original.ui_state));
  copy->restore_annotations(original.annotations.markers(), original.annotations.measures());
  copy->restore_builder(numbered(original.generation.stores), original.generation.layout, original.builders);
  for (const LoadedScript& decoder : original.decoders) {
    if (const Result<InstanceId> attached = copy->attach_decoder(decoder); !attached) {
      copy->log("decoder \"{}\" not copied: {}", decoder.name, attached.error());
    }
  }
  if (original.pattern) {
    copy->attach_pattern_generator(original.pattern->script);
    copy->set_pattern_enabled(original.pattern->enabled);
  }
  copy->generate_on_trigger = original.generate_on_trigger;
  // Comes last, once the parts are in place, and leaves the copy marked as changed.
  copy->finish_restore({.dirty = true});
  return copy;
}

}  // namespace korvane
