/*
 * Keeps a workspace's rows, their layout and its list of builders in step, and turns them into a
 * protocol message. A run goes from begin_run, which hands out a job with a fresh cancel flag, to
 * finish_run, which puts the resulting stores into the rows. Job and builder share that flag, so
 * replacing, removing or restoring builders can call off a run that is still going. The methods
 * take no lock themselves, so callers must keep their calls from overlapping.
 */
#include "workspace/generation/generation.h"

#include <array>

#include "core/find.h"

namespace korvane {
namespace {

// Indexed by the value of BuilderStatus, so the order must match that of the enumerators.
constexpr std::array STATUS_NAMES = {"building", "built", "error"};

GenerationLayout without_negative_extent(GenerationLayout layout) {
  return {std::max<Sample>(layout.samples, 0), layout.sample_rate};
}

BuilderInfo builder_info(const BuilderInstance& builder) {
  return {.instance_id = builder.instance_id,
          .file_name = builder.script.file_name,
          .name = builder.script.name,
          .channels = builder.channels,
          .status = STATUS_NAMES[static_cast<std::size_t>(builder.status)],
          .error = builder.error};
}

}  // namespace

const BuilderInstance* Generation::builder(InstanceId id) const {
  return find_by(builders_, &BuilderInstance::instance_id, id);
}

BuilderInstance* Generation::find_builder(InstanceId id) {
  return find_by(builders_, &BuilderInstance::instance_id, id);
}

msg::Generation Generation::message() const {
  msg::Generation message{
      .samples = rows_.layout.samples, .sample_rate = rows_.layout.sample_rate, .data_gen = data_gen_};
  for (Channel channel = 0; const TrsStorePtr& store : rows_.stores) {
    message.channels.push_back({channel++, std::max<Sample>(store->snapshot()->end_sample, 0)});
  }
  std::ranges::transform(builders_, std::back_inserter(message.builders), builder_info);
  return message;
}

bool Generation::set_layout(GenerationLayout layout) {
  // Clamped before the comparison: {-5, 0} becomes {0, 0}, which equals the default layout and so
  // counts as no change.
  layout = without_negative_extent(layout);
  if (layout == rows_.layout) return false;
  rows_.layout = layout;
  ++data_gen_;
  return true;
}

bool Generation::add_missing_rows(std::size_t channels) {
  // Also keeps the unsigned subtraction below from wrapping when there are more rows than
  // channels.
  if (rows_.stores.size() >= channels) return false;
  for (TrsStorePtr& row : make_stores(channels - rows_.stores.size())) rows_.stores.push_back(std::move(row));
  return true;
}

void Generation::replace_rows(const NewRows& rows) {
  for (const auto& [channel, store] : rows) {
    if (channel < rows_.stores.size()) rows_.stores[channel] = store;
  }
  ++data_gen_;
}

void Generation::restore(const NewRows& rows, GenerationLayout layout, std::vector<SavedBuilder> builders) {
  replace_rows(rows);
  rows_.layout = without_negative_extent(layout);
  // Must come before the clear, since the flags are reached through the builders. A job that is
  // still running keeps its own flag alive.
  cancel_runs();
  builders_.clear();
  for (SavedBuilder& saved : builders)
    builders_.push_back({std::move(saved), next_builder_id_++, BuilderStatus::built});
}

InstanceId Generation::attach_builder(LoadedScript script) {
  builders_.push_back({SavedBuilder{std::move(script)}, next_builder_id_++});
  return builders_.back().instance_id;
}

bool Generation::replace_builder(InstanceId id, LoadedScript script) {
  BuilderInstance* builder = find_builder(id);
  if (builder == nullptr) return false;
  *builder->cancel = true;
  builder->script = std::move(script);
  return true;
}

void Generation::remove_builder(InstanceId id) {
  if (const BuilderInstance* removed = builder(id)) *removed->cancel = true;
  std::erase_if(builders_, [&](const BuilderInstance& builder) { return builder.instance_id == id; });
}

std::optional<BuilderJob> Generation::begin_run(InstanceId id) {
  BuilderInstance* builder = find_builder(id);
  if (builder == nullptr) return std::nullopt;
  *builder->cancel = true;
  // A new flag rather than the old one lowered again, or the earlier job would see its
  // cancellation undone.
  builder->cancel = std::make_shared<std::atomic<bool>>(false);
  builder->status = BuilderStatus::building;
  builder->error.reset();
  return BuilderJob{id, builder->script, builder->cancel};
}

void Generation::finish_run(const BuilderJob& job, const Result<NewRows>& outcome) {
  // Dereferenced without a check, so the job must not be cancelled: remove_builder and restore
  // raise the flag before they drop a builder.
  BuilderInstance& builder = *find_builder(job.instance_id);
  if (!outcome) {
    // The rows and the channel list of the last successful run stay as they are.
    builder.status = BuilderStatus::error;
    builder.error = outcome.error();
    return;
  }
  builder.status = BuilderStatus::built;
  builder.channels.clear();
  for (const auto& [channel, store] : *outcome) builder.channels.push_back(channel);
  replace_rows(*outcome);
}

void Generation::cancel_runs() {
  for (const BuilderInstance& builder : builders_) *builder.cancel = true;
}

}  // namespace korvane
