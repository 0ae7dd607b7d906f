/*
 * Answers the host as an RV60 would. Four-byte commands come in through write() and change the
 * locked state; while that state counts as triggered, a stream built on rv60_records() exists, and
 * read() draws from it. The status goes out separately, bit by bit over two GPIO pins.
 */
#include "simulators/rv60.h"

namespace korvane {
namespace {

constexpr Sample SAMPLES_PER_RECORD = 12;
constexpr Sample LONGEST_RUN = 127;
constexpr int STATUS_BITS = 33;

std::uint64_t status_word(const SimulatedRv60::State& state) {
  // The unused bits are set, so that a driver that looks at them shows.
  std::uint64_t word = 0x1'F003'0300;
  word |= state.flash_answer | state.firmware_version << 10 | state.hardware_version << 14;
  word |= state.clock_locked << 18 | state.triggered << 19 | state.reported_units << 20;
  for (int bank = 0; bank < 4; ++bank) word |= state.memory_bank_ok[bank] << (24 + bank);
  return word;
}

}  // namespace

SimulatedStream::Producer rv60_records(KnownSignal signal, Sample trigger) {
  return [signal = std::move(signal), trigger, position = Sample{0}](Bytes& out) mutable {
    // Whole records in which nothing happens are only counted. The first two hold the samples that are never stored.
    const Sample quiet = position < 2 * SAMPLES_PER_RECORD ? 0 : signal.quiet_after(position, trigger);
    // `position` is the last sample already made. With 100 quiet samples ahead, the run is 100 /
    // 12 = 8 records: 96 samples are skipped, and the record's last byte becomes 0x88. The run has
    // to fit in the seven bits below that byte's top bit.
    const Sample run = std::min(quiet / SAMPLES_PER_RECORD, LONGEST_RUN);
    if (signal.end && position + (run + 1) * SAMPLES_PER_RECORD > *signal.end) return;

    position += run * SAMPLES_PER_RECORD;
    std::array<std::uint8_t, 16> record{};
    for (int first_bit = 0; first_bit < 120; first_bit += 10) {
      ++position;
      const unsigned sample = (signal.at(position) & 0x1FF) | (position >= trigger) << 9;
      // The sample at bit 10 puts its low six bits into byte 1, from bit 2 on, and its upper four
      // into byte 2.
      record[first_bit / 8] |= sample << first_bit % 8;
      record[first_bit / 8 + 1] |= sample >> (8 - first_bit % 8);
    }
    record[15] = 0x80 | run;
    append(out, record);
  };
}

void SimulatedRv60::write(ByteView bytes) {
  const auto state = state_.lock();
  for (; bytes.size() >= 4; bytes = bytes.subspan(4)) {
    state->execute(load_le<std::uint32_t>(bytes.data()));
    if (!state->triggered) {
      state->stream.reset();
    } else if (!state->stream) {
      state->stream.emplace(rv60_records(state->sampled_signal(), *state->trigger_position), state->faults, cable);
    }
  }
}

Bytes SimulatedRv60::read(std::size_t most) {
  const auto state = state_.lock();
  return state->stream ? state->stream->read(most) : Bytes();
}

bool SimulatedRv60::read_gpio0() {
  const auto state = state_.lock();
  // Latched before the first edge, so that the word holds still while it is shifted out from bit
  // 32 down to bit 0.
  if (state->clock_edges == 0) state->shifted_status = status_word(*state);
  return (state->shifted_status << state->clock_edges >> (STATUS_BITS - 1) & 1) != 0;
}

void SimulatedRv60::write_gpio1(bool level) {
  const auto state = state_.lock();
  // A word ends with the edge that brings the clock back to low.
  if (std::exchange(state->clock_level, level) != level)
    state->clock_edges = (state->clock_edges + 1) % (STATUS_BITS + 1);
}

void SimulatedRv60::plug_in_again() {
  cable.unplug();
  const auto state = state_.lock();
  state->faults = {};
  state->acquiring = false;
  state->triggered = false;
  state->stream.reset();
  state->clock_edges = 0;
  state->clock_level = false;
  cable.plug();
}

}  // namespace korvane
