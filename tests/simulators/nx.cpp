/*
 * Plays the device behind a FIFO bridge: written bytes are cut into commands and pattern data, and
 * whatever the device answers gathers in one queue until the host takes it. The last configuration
 * frame governs what later commands mean, so it has to come before a pattern or a capture. A
 * capture is computed in full when its command arrives, with the memory laid out as a ring; a
 * separate command then streams that memory. All of it works on one locked state that tests share.
 */
#include "simulators/nx.h"

namespace korvane {
namespace {

using State = SimulatedNx::State;

enum Command {
  run_application = 0x93,
  run_bootloader,
  engine_control = 0xF0,
  configure,
  pattern_data = 0xF3,
  query_version = 0xFD
};

enum Control { rest, capture, play_looped, capture_and_play, send_memory = 6, play_once };

constexpr std::uint8_t APPLICATION_VERSION = 0x3A;
constexpr std::size_t TRANSFER_SIZE = 65536;

/// The fields of a configuration frame.
struct Frame {
  ByteView bytes;

  // Loads four bytes and keeps the low ones of their bits, so the frame must reach three bytes
  // past `at` even for a short field.
  Sample field(std::size_t at, int bits) const { return load_le<std::uint32_t>(&bytes[at]) & ((1 << bits) - 1); }
  bool flag(int bit) const { return (bytes[1] >> bit & 1) != 0; }

  bool captures() const { return flag(3); }
  Sample capture_words() const { return field(6, 24); }
  // The field at byte 9 counts the words of capture and pattern together: 0x300 with a capture of
  // 0x200 leaves 0x100 for the pattern.
  Sample pattern_words() const { return field(9, 20) - capture_words(); }
  Sample words_after_trigger() const { return field(12, 20); }
  // A zero bit enables an output: 0xC0 in this byte drives channels 0 and 1.
  unsigned outputs() const { return ~bytes[14] >> 4 & 0x0F; }
  // Can concern channels 0 and 3 alone, which gives the masks 0, 1, 8 and 9.
  unsigned inverted() const { return flag(6) | flag(7) << 3; }

  EngineProgram program() const {
    std::vector<std::uint64_t> words;
    for (std::size_t at = 26; at < bytes.size(); at += 4) words.push_back(load_le<std::uint32_t>(&bytes[at]));
    // With flag 0 and a divider of 4, a count of 100 clocks lasts 25 samples; without the flag it
    // lasts 200.
    const double samples_per_clock = flag(0) ? 1.0 / static_cast<double>(field(2, 16)) : 2;
    return decode_steps(words, NX_STEPS, samples_per_clock * static_cast<double>(field(4, 16)));
  }
};

std::size_t command_size(ByteView bytes) {
  if (bytes[0] == engine_control) return 2;
  if (bytes[0] == query_version) return 5;
  // Byte 16 is the number of trigger steps of four bytes each: 2 steps make 34 bytes. The length
  // is read from the command itself, so a frame must arrive in a single write.
  if (bytes[0] == configure) return bytes[16] == 0 ? 25 : 26 + 4 * bytes[16];
  return 1;
}

/// While the generator plays, the outputs show its pattern, whose sample 0 is at position 0.
KnownSignal signal_at_pins(const State& state, bool generating) {
  KnownSignal pins = state.signal;
  for (Channel channel = 0; channel < 4 && generating; ++channel) {
    if ((Frame{state.frame}.outputs() >> channel & 1) == 0) continue;
    const auto level = [&](std::size_t sample) { return (state.pattern.at(sample) >> channel & 1) != 0; };
    std::vector<Sample> edges;
    // Turns the pattern into edges, as set_channel wants them. An empty pattern must not meet an
    // enabled output, for at() would throw at sample 0.
    for (std::size_t sample = 1; sample < state.pattern.size(); ++sample) {
      if (level(sample) != level(sample - 1)) edges.push_back(sample);
    }
    pins.set_channel(channel, edges, level(0));
  }
  return pins;
}

/// The position p is written to the ring at p modulo its length. The trigger is told as the first word boundary that
/// is not before it, and how much earlier it came.
void run_capture(State& state, const KnownSignal& signal) {
  const Frame frame{state.frame};
  state.acquiring = true;
  state.trigger_position = find_trigger(signal, frame.program(), state.trigger_enabled_at);
  // The device then goes on acquiring and announces nothing.
  if (!state.trigger_position) return;

  const Sample ring = frame.capture_words();
  // A word is four samples. A trigger at 1001 rounds up to boundary 251, which is sample 1004, so
  // it came 3 samples earlier; one at 1000 is on boundary 250 and 0 earlier.
  const Sample boundary = (*state.trigger_position + 3) / 4;
  const Sample earlier = 4 * boundary - *state.trigger_position;
  const Sample word_in_ring = (boundary - 1) % ring;
  // When the time before the trigger crosses the ring's end, one word of it is lost.
  Sample words_before = ring + 2 - frame.words_after_trigger();
  if (words_before > word_in_ring + 1) --words_before;

  state.first_position = 4 * (boundary - words_before);
  // A word takes two bytes. With a ring of 1024 words, 800 words after the trigger and boundary
  // 251, there are 226 words before it, so the capture begins at sample 100 and at byte 50. Adding
  // the ring keeps the remainder from going negative.
  const std::size_t origin = 2 * ((word_in_ring + 1 - words_before + ring) % ring);
  state.memory = nx_memory(signal, state.first_position, 4 * ring, origin);
  // The factor 0x11 repeats the mask for both samples of a byte: 9 becomes 0x99.
  for (std::uint8_t& byte : state.memory) byte ^= frame.inverted() * 0x11;

  Bytes announcement;
  // How much earlier is told by the position of a single bit: word 250 and 3 samples give
  // 0xDD000FA8.
  append_le(announcement, static_cast<std::uint32_t>(0xDD00'0000 | word_in_ring << 4 | 1 << earlier));
  append(state.sent, state.false_announcement.value_or(announcement));
}

void load_pattern(State& state, ByteView words) {
  for (std::size_t at = 0; at + 1 < words.size(); at += 2) {
    // Of each two bytes the second comes first, and in a byte the high half does: 0x34, 0x12
    // unpack to the samples 1, 2, 3, 4. Pieces must therefore hold whole pairs.
    for (const std::uint8_t byte : {words[at + 1], words[at]})
      append_le<std::uint8_t, std::uint8_t>(state.pattern, byte >> 4, byte & 0x0F);
  }
  state.pattern_bytes_left -= words.size();
}

}  // namespace

Bytes nx_memory(const KnownSignal& signal, Sample first, Sample depth, std::size_t origin) {
  Bytes memory(depth / 2);
  // A capture may begin before the signal does; those samples repeat the levels at position 0.
  const auto sample = [&](Sample index) { return signal.at(std::max<Sample>(first + index, 0)) & 0x0F; };
  for (Sample byte = 0; byte < depth / 2; ++byte) {
    memory[(origin + byte) % memory.size()] = sample(2 * byte) << 4 | sample(2 * byte + 1);
  }
  return memory;
}

void SimulatedNx::write(ByteView bytes) {
  const auto state = state_.lock();
  while (!bytes.empty()) {
    // Asked anew for each piece, because a pattern command turns the bytes right behind it into
    // data. The count of bytes left also lets a pattern span several writes.
    const bool is_data = state->pattern_bytes_left > 0;
    const ByteView piece =
        bytes.first(std::min(bytes.size(), is_data ? state->pattern_bytes_left : command_size(bytes)));
    if (is_data) {
      load_pattern(*state, piece);
    } else {
      execute(*state, piece);
    }
    bytes = bytes.subspan(piece.size());
  }
}

void SimulatedNx::execute(State& state, ByteView command) {
  // Recorded before anything can reject it, so tests also see commands that the bootloader
  // ignores.
  state.commands.emplace_back(command.begin(), command.end());
  const bool answers = state.in_bootloader || state.application_answers;
  // The counter goes down just for requests that would get an answer: with 2, two stay unanswered
  // and the third is served.
  if (command[0] == query_version && answers && state.ignored_version_requests-- <= 0) {
    append_le(state.sent, 0xEEEE'EE00U | (state.in_bootloader ? 1 : APPLICATION_VERSION));
  }
  if (command[0] == run_application) state.in_bootloader = !state.application_works;
  if (command[0] == run_bootloader) state.in_bootloader = true;
  if (state.in_bootloader) return;

  if (command[0] == engine_control) control(state, command[1]);
  if (command[0] == configure) {
    // Takes the recorded copy, since `command` is a view of the caller's buffer.
    state.frame = state.commands.back();
    if (Frame{command}.captures()) state.capture_frame = state.frame;
  }
  if (command[0] == pattern_data) {
    state.pattern.clear();
    state.pattern_bytes_left = 2 * Frame{state.frame}.pattern_words();
  }
}

void SimulatedNx::control(State& state, std::uint8_t argument) {
  if (argument == rest) {
    state.acquiring = false;
    state.playing = Playing::no;
    state.readout.reset();
  }
  if (argument == play_looped) state.playing = Playing::looped;
  if (argument == play_once) state.playing = Playing::once;
  if ((argument == capture || argument == capture_and_play) && Frame{state.frame}.captures()) {
    run_capture(state, signal_at_pins(state, argument == capture_and_play));
  }
  if (argument == send_memory) {
    // The stream gets its own copy of the memory, which a later capture cannot alter. The first
    // call hands all of it over, and further calls add nothing.
    const auto whole_memory = [memory = state.memory](Bytes& out) mutable { append(out, std::exchange(memory, {})); };
    state.readout.emplace(whole_memory, state.faults, cable);
  }
}

Bytes SimulatedNx::take_sent(bool drained) {
  const auto state = state_.lock();
  // The readout goes behind what is already queued, so an announcement still reaches the host
  // first.
  if (drained && state->readout) append(state->sent, state->readout->read(TRANSFER_SIZE));
  return std::exchange(state->sent, {});
}

void SimulatedNx::plug_in_again() {
  cable.unplug();
  const auto state = state_.lock();
  state->faults = {};
  state->false_announcement.reset();
  state->sent.clear();
  // Ends playing and readout as the host's command would. The frame, the pattern and the memory
  // stay.
  control(*state, rest);
  cable.plug();
}

}  // namespace korvane
