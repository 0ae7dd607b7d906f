#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "protocol/generation.h"
#include "script/loading.h"
#include "trs/store.h"

namespace korvane {

inline constexpr const char* BUILDER_NOT_FOUND = "builder instance not found";
inline constexpr const char* NO_GENERATION_EXTENT =
    "the generation rows have no extent yet: set the generator's memory first";

struct GenerationLayout {
  std::uint64_t rate_or(std::uint64_t capture_rate) const { return sample_rate != 0 ? sample_rate : capture_rate; }

  Sample samples = 0;             ///< The extent of the rows.
  std::uint64_t sample_rate = 0;  ///< 0 stands for the capture's.

  bool operator==(const GenerationLayout&) const = default;
};

/// One row per channel of the workspace. A row changes only by getting a new store.
struct GenerationRows {
  TrsStores stores;
  GenerationLayout layout;
};

/// Stores, each with the row whose place it is to take.
using NewRows = std::vector<std::pair<Channel, TrsStorePtr>>;

/// What a file or a copy of the workspace keeps of a signal builder.
struct SavedBuilder {
  LoadedScript script;
  std::vector<Channel> channels;  ///< The rows that its last successful run produced.
};

enum class BuilderStatus { building, built, error };

struct BuilderInstance : SavedBuilder {
  InstanceId instance_id = 0;
  BuilderStatus status = BuilderStatus::building;
  std::optional<std::string> error;
  /// Shared with its latest run.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

/// One run of a builder. `cancel` is raised, under the workspace's generation lock, as soon as it is no longer wanted.
struct BuilderJob {
  InstanceId instance_id = 0;
  LoadedScript script;
  std::shared_ptr<const std::atomic<bool>> cancel;
};

/// A workspace's generation rows, and the signal builders that fill them in the order they were attached.
class Generation {
 public:
  explicit Generation(std::size_t channels) : rows_{make_stores(channels)} {}

  const GenerationRows& rows() const { return rows_; }
  /// Null when there is none with that id.
  const BuilderInstance* builder(InstanceId id) const;
  std::vector<SavedBuilder> saved_builders() const { return {builders_.begin(), builders_.end()}; }
  msg::Generation message() const;

  /// Returns whether that is a change.
  bool set_layout(GenerationLayout layout);
  /// Adds empty rows until there is one for each of `channels`. Returns whether any was missing.
  bool add_missing_rows(std::size_t channels);
  /// Leaves out the rows that do not exist.
  void replace_rows(const NewRows& rows);
  /// The builders take the place of the present ones, under new ids, and count as built.
  void restore(const NewRows& rows, GenerationLayout layout, std::vector<SavedBuilder> builders);

  InstanceId attach_builder(LoadedScript script);
  /// Returns whether there is such a builder.
  bool replace_builder(InstanceId id, LoadedScript script);
  /// Its rows keep what it has built.
  void remove_builder(InstanceId id);

  /// Cancels the builder's run, if it has one, for a new one. None when there is no such builder.
  std::optional<BuilderJob> begin_run(InstanceId id);
  /// Takes in the rows or the failure of a job that has not been cancelled.
  void finish_run(const BuilderJob& job, const Result<NewRows>& outcome);
  void cancel_runs();

 private:
  BuilderInstance* find_builder(InstanceId id);

  GenerationRows rows_;
  std::vector<BuilderInstance> builders_;
  std::uint64_t data_gen_ = 0;
  InstanceId next_builder_id_ = 1;
};

}  // namespace korvane
