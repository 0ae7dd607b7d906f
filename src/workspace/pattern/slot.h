#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "oci/player.h"
#include "protocol/pattern.h"
#include "script/loading.h"

namespace korvane {

inline constexpr const char* NO_PATTERN_GENERATOR = "no pattern generator attached";

struct PatternGenerator {
  LoadedScript script;
  InstanceId instance_id = 1;
  bool enabled = true;
  bool pausable = false;  ///< As its runs have shown.
};

/// A workspace's pattern generator and its running preview.
class PatternSlot {
 public:
  using StopFlag = std::shared_ptr<std::atomic<bool>>;

  const std::optional<PatternGenerator>& generator() const { return generator_; }

  /// Only the script of an attached generator is replaced. A running preview goes on with the script it took, and so
  /// it does when the generator is removed.
  void attach(const LoadedScript& script);
  /// False when there was none.
  bool remove();
  void set_enabled(bool enabled);
  void set_pausable(bool pausable);

  /// Null while another preview runs. One that was stopped still runs until it has been ended.
  StopFlag begin_preview();
  void stop_preview();
  void end_preview() { preview_stop_ = nullptr; }

  /// `paused` is the device's, which the slot does not know.
  msg::PatternGenerator message(bool generate_on_trigger, bool paused) const;

 private:
  std::optional<PatternGenerator> generator_;
  StopFlag preview_stop_;
};

}  // namespace korvane
