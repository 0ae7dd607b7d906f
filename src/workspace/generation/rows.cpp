// The workspace's operations on its generation rows.
#include "workspace/workspace.h"

namespace korvane {
namespace {

Result<TrsStorePtr> store_from(const Workspace& workspace, const std::string& source, Channel channel, Sample samples) {
  if (source == "low" || source == "high") return TrsStore::constant(source == "high", samples);
  if (source != "capture") return fail("unknown source \"{}\"", source);
  const std::optional<CaptureHandle> capture = workspace.capture();
  // There can be more rows than the capture has stores, so the channel is checked against the
  // capture too.
  if (!capture || channel >= capture->stores.size()) return fail("this workspace holds no acquisition to copy");
  return TrsStore::copy_until(*capture->stores[channel], samples);
}

}  // namespace

void Workspace::set_generation_layout(GenerationLayout layout) {
  // The lock is a temporary of the condition and is released before the announcement, which takes
  // it again in publish_generation.
  if (generation_.lock()->set_layout(layout)) announce_generation_rows();
}

Result<void> Workspace::fill_generation_channel(Channel channel, const std::string& source) {
  const auto [stores, layout] = generation_channels();
  if (channel >= stores.size()) return fail("channel {} does not exist", channel);
  if (layout.samples < 1) return fail(NO_GENERATION_EXTENT);
  const TrsStorePtr store = TRY(store_from(*this, source, channel, layout.samples));
  replace_generation_rows({{channel, store}});
  log("generation row {} filled from {}", channel_name(channel), source);
  return {};
}

void Workspace::replace_generation_rows(const NewRows& rows) {
  generation_.lock()->replace_rows(rows);
  announce_generation_rows();
}

// Announces nothing, so the caller has to publish when the restored state is to be seen.
void Workspace::restore_builder(const NewRows& rows, GenerationLayout layout, std::vector<SavedBuilder> builders) {
  generation_.lock()->restore(rows, layout, std::move(builders));
}

// The lock lasts until the end of the statement, so two callers cannot broadcast their messages in
// the opposite order to the states they read.
void Workspace::publish_generation() { broadcast(to_json(generation_.lock()->message())); }

void Workspace::announce_generation_rows() {
  mark_dirty();
  publish_generation();
  recompute_generator_measures();
}

}  // namespace korvane
