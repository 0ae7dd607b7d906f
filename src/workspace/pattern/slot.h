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

/// A workspace's pattern generator, its running preview, and the hold on the device that plays it.
class PatternSlot {
 public:
  using StopFlag = std::shared_ptr<std::atomic<bool>>;

  const std::optional<PatternGenerator>& generator() const { return generator_; }

  /// Only the script of an attached generator is replaced. That stops its preview, as removing it does.
  void attach(const LoadedScript& script);
  /// False when there was none.
  bool remove();
  void set_enabled(bool enabled);
  void set_pausable(bool pausable);

  /// Null while another preview runs. One that was stopped still runs until it has been ended.
  StopFlag begin_preview();
  void stop_preview();
  void end_preview() { preview_stop_ = nullptr; }

  /// From the start of a device run to the end of its capture, whatever becomes of the generator meanwhile.
  std::shared_ptr<oci::OciControl> device_link;
  bool device_paused() const { return device_link && device_link->paused(); }

  msg::PatternGenerator message(bool generate_on_trigger) const;

 private:
  std::optional<PatternGenerator> generator_;
  StopFlag preview_stop_;
};

}  // namespace korvane
