#pragma once

#include "simulators/tk800_settings.h"

namespace korvane {

/// The pattern generator of a simulated TK800, which its device's lock guards. It plays into the signal that the
/// device samples, and turns the sync level over with every step. Time stands still while it waits for the host, so
/// that what it plays does not depend on how fast the host is.
class SimulatedGenerator {
 public:
  /// How many samples a pause lasts, however long it is until the resume.
  static constexpr Sample PAUSE_SAMPLES = 1000;

  explicit SimulatedGenerator(std::size_t group_count) : memories_(group_count) {}

  void enter_load_mode();
  void load(std::size_t group, ByteView words);
  /// Starting it also ends a pause.
  void set_running(bool on);

  /// Where in the signal the first step lies, and from where on nobody looks.
  void aim(Sample origin, Sample limit);
  /// Plays as far as it can, and moves the signal's `end` there.
  void play(const Tk800Settings& settings, KnownSignal& signal);

  /// A test that uses the generator says how many chunks will come. Time goes on for good after the last.
  int chunks_expected = 0;

  bool running = false;
  bool paused = false;
  bool ready = false;  ///< The chunk has been played.
  int chunks_played = 0;

 private:
  struct Loop {
    std::size_t start;
    std::uint32_t passes = 0;
  };

  Sample position(const Tk800Settings& settings) const;
  void execute(const Tk800Settings& settings, KnownSignal& signal);
  KnownSignal::Levels outputs(const Tk800Settings& settings) const;

  std::vector<std::vector<std::uint32_t>> memories_;  ///< Each group's commands.
  std::size_t next_ = 0;
  std::vector<Loop> loops_;
  bool sync_level_ = false;
  Sample origin_ = 0;
  Sample limit_ = 0;
  std::uint64_t ticks_ = 0;
};

}  // namespace korvane
