/*
 * Plays the commands of a simulated pattern generator into a known signal. enter_load_mode empties
 * the memories, load fills them, aim sets the time base, and play then executes commands until a
 * pause, the end of the chunk or the limit. One index walks the memories of all groups: group 0's
 * commands decide the flow and the timing, and each group adds its own 18 levels.
 */
#include "simulators/tk800_generator.h"

#include <gtest/gtest.h>

#include "simulators/tk800_records.h"

namespace korvane {
namespace {

constexpr std::uint64_t TICKS_PER_SECOND = 125'000'000;
constexpr std::uint32_t NO_LOOP = 3;

enum Kind { step, loop_end, chunk_end, pause };

}  // namespace

void SimulatedGenerator::enter_load_mode() {
  EXPECT_FALSE(running) << "the generator is loaded while it runs";
  for (auto& memory : memories_) memory.clear();
  // The origin, the ticks and the sync level stay, so the next chunk goes on in time where the
  // last one ended.
  next_ = 0;
  loops_.clear();
  paused = false;
  ready = false;
}

void SimulatedGenerator::load(std::size_t group, ByteView words) {
  std::vector<std::uint32_t>& memory = memories_[group];
  for (; words.size() >= 4; words = words.subspan(4)) {
    const auto word = load_le<std::uint32_t>(words.data());
    const std::size_t address = word >> 16;
    if (address >= memory.size()) memory.resize(address + 1);
    // Bits 14 and 15 choose the byte: 0x000280AB puts 0xAB into bits 16 to 23 of command 2. Bytes
    // are ORed in, so the memory must start out empty.
    memory[address] |= (word & 0xFF) << 8 * (word >> 14 & 3);
  }
}

void SimulatedGenerator::set_running(bool on) {
  if (on && !running && std::exchange(paused, false)) origin_ += PAUSE_SAMPLES;
  running = on;
}

void SimulatedGenerator::aim(Sample origin, Sample limit) {
  origin_ = origin;
  limit_ = limit;
  ticks_ = 0;
}

void SimulatedGenerator::play(const Tk800Settings& settings, KnownSignal& signal) {
  while (running && !paused && !ready && position(settings) <= limit_) execute(settings, signal);
  const bool is_over = chunks_played >= chunks_expected || position(settings) > limit_;
  // The next command may still change the levels at the position itself, so only the samples
  // before it are final.
  signal.end = is_over ? std::nullopt : std::optional(position(settings) - 1);
}

Sample SimulatedGenerator::position(const Tk800Settings& settings) const {
  return origin_ + static_cast<Sample>(ticks_ * settings.sample_rate / TICKS_PER_SECOND);
}

void SimulatedGenerator::execute(const Tk800Settings& settings, KnownSignal& signal) {
  const std::uint32_t command = memories_[0].at(next_);
  const std::uint32_t marker = command >> 28 & 3;
  // After a jump back the loop is still on the stack, so its marker is below the depth and it is
  // not opened twice.
  if (marker != NO_LOOP && marker == loops_.size()) loops_.push_back({next_});
  switch (command >> 30) {
    case step:
      sync_level_ = !sync_level_;
      signal.set(position(settings), outputs(settings) | KnownSignal::Levels{sync_level_} << TK800_SYNC_CHANNEL);
      // Bit 9 scales the count by 512: 0x203 lasts 3 * 512 = 1536 ticks.
      ticks_ += (command & 0x1FF) << ((command & 0x200) != 0 ? 9 : 0);
      break;
    case loop_end:
      // A count of 3 jumps back twice, so the body plays three times.
      if (++loops_.at(loops_.size() - 1).passes != (command & 0x0FFF'FFFF)) {
        next_ = loops_.back().start;
        return;
      }
      loops_.pop_back();
      break;
    case chunk_end:
      ready = true;
      ++chunks_played;
      break;
    case pause:
      paused = true;
      break;
  }
  ++next_;
}

// A channel that is not driven reads low.
KnownSignal::Levels SimulatedGenerator::outputs(const Tk800Settings& settings) const {
  KnownSignal::Levels levels = 0;
  for (std::size_t group = 0; group < memories_.size(); ++group) {
    for (int channel = 0; channel < 18; ++channel) {
      const bool driven = settings.groups[group].banks[channel / 9].drive[channel % 9] != 0;
      // Every group needs a command at this address, or `at` throws.
      const KnownSignal::Levels level = memories_[group].at(next_) >> (10 + channel) & driven;
      levels |= level << (settings.first_channel(group) + channel);
    }
  }
  return levels;
}

}  // namespace korvane
