#pragma once

#include "core/result.h"
#include "oci/runs.h"
#include "oci/steps.h"

namespace korvane::oci {

/// Builds the chunks of one pattern, either from steps or from runs: the first call chooses. A call that would take
/// the chunk past its capacity fails, and one that fails adds nothing.
class OciProgram {
 public:
  explicit OciProgram(const OciConfig& config) : config_(config), runs_(config) {}

  Result<void> add_step(Levels levels, Ticks ticks);
  /// A `repeat` of 0 is without end.
  Result<void> start_loop(std::uint64_t repeat);
  Result<void> end_loop();
  Result<void> add_pause();

  Result<void> add_run(std::size_t channel, bool level, Ticks ticks);
  /// How often the runs of this chunk and of later ones are played, kept within what the hardware can count.
  Result<void> set_repeat(std::uint64_t repeat);

  /// The steps that are still free, if the open loops were ended now.
  std::uint64_t remaining_steps() const { return config_.chunk_capacity - size_with(0); }
  /// Whether any chunk so far has had a pause.
  bool pausable() const { return pausable_; }

  /// Hands over the chunk's steps, which end with the chunk end, and begins the next. An empty chunk has none at all.
  Result<OciSteps> finish_chunk(Levels idle_levels);

 private:
  enum class Mode { steps, runs };

  Result<void> choose(Mode mode);
  Result<void> check_room(std::uint64_t size) const;
  /// The chunk's size if the innermost open loop, or else the chunk itself, had `more` steps.
  std::uint64_t size_with(std::uint64_t more) const;
  std::uint64_t size_of_runs(std::uint64_t compiled, std::uint64_t repeat) const;
  OciSteps& open_steps() { return loops_.empty() ? steps_ : loops_.back().body; }

  OciConfig config_;
  std::optional<Mode> mode_;
  bool pausable_ = false;

  OciSteps steps_;
  std::vector<OciLoop> loops_;  ///< The open ones, from the outermost in.
  std::uint64_t since_boundary_ = 0;

  OciRuns runs_;
  std::uint64_t repeat_ = 1;
};

}  // namespace korvane::oci
