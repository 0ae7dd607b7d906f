#pragma once

#include "oci/player.h"
#include "oci/program.h"
#include "script/api/script_run.h"

namespace korvane {

/// Gives a run the `builder_` functions of `Korvane`, and hands the chunks that they build to a player.
class PatternBuilder {
 public:
  PatternBuilder(ScriptRun& run, oci::OciPlayer& player);
  PatternBuilder(const PatternBuilder&) = delete;
  PatternBuilder& operator=(const PatternBuilder&) = delete;

  /// Finishes the chunk and plays it, unless it is empty.
  Result<void> start_chunk();

  std::uint32_t chunks() const { return chunks_; }
  bool pausable() const { return program_.pausable(); }

 private:
  void expose_action(const std::string& name, std::function<Result<void>(const Arguments&)> action);

  Result<void> set_io(const Arguments& arguments);
  Result<void> set_idle_level(const Arguments& arguments);
  Result<void> set_out_voltage(const Arguments& arguments);
  Result<void> set_clock_output(const Arguments& arguments);
  Result<void> add_step(const Arguments& arguments);
  Result<void> start_loop(const Arguments& arguments);
  Result<void> add_run(const Arguments& arguments);
  Result<void> set_repeat_count(const Arguments& arguments);
  Result<engine::Value> wait_done(const Arguments& arguments);

  /// The first argument.
  Result<std::size_t> channel_of(const Arguments& arguments) const;

  ScriptRun& run_;
  oci::OciPlayer& player_;
  const oci::OciConfig config_ = player_.config();
  oci::OciProgram program_{config_};
  oci::OciChunk chunk_{config_};  ///< The outputs as the script has set them, with the steps played last.
  std::uint32_t chunks_ = 0;
};

}  // namespace korvane
