/*
 * Plays a device that streams run-length words and comes in two revisions, which differ in how
 * power is switched and where the expander's lines are. Written bytes are cut into commands; a
 * frame sets the lengths of the trigger programs that follow it, and the start command uses both
 * to find the trigger and set up the stream. Data then leaves in portions, as the host requests
 * them. Expanders see the bus through port writes or CBUS levels, depending on the revision.
 */
#include "simulators/rv40.h"

namespace korvane {
namespace {

using State = SimulatedRv40::State;

enum Command {
  write_port = 0x20,
  enable_port,
  read_port,
  request_data = 0x5A,
  start_revision_a = 0x95,
  start = 0xE3,
  stop,
  set_option = 0xE8,
  frame = 0xF1,
  program_a = 0xF4,
  program_b,
  query_version = 0xFD
};

// The count has six bits of a word, beside two levels.
constexpr Sample LONGEST_COUNT = 63;
constexpr std::size_t TRANSFER_SIZE = 16384;

bool is_set(unsigned bits, int position) { return (bits >> position & 1) != 0; }

std::size_t command_size(const State& state, std::uint8_t command) {
  if (command == write_port || command == enable_port || command == set_option) return 2;
  if (command == start_revision_a) return 5;
  if (command == frame) return 16;
  // Bytes 6 and 7 of the last frame hold the step counts of the two programs: 3 steps make a
  // command of 25 bytes. Without the right frame first, the bytes after it would be cut wrongly.
  if (command == program_a || command == program_b) return 1 + 8 * state.frame[6 + command - program_a];
  return 1;
}

EngineProgram engine_program(const State& state, int engine) {
  const std::uint8_t mode = state.frame[8];
  if (is_set(mode, engine == 0 ? 2 : 6)) return external_trigger(is_set(mode, engine == 0 ? 1 : 7));
  // The frame stores the divider less one, so 0 means every sample.
  const auto divider = load_le<std::uint16_t>(&state.frame[engine == 0 ? 4 : 14]);
  return decode_steps(state.programs[engine], NINE_CHANNEL_STEPS, divider + 1);
}

/// A pin that is not driven is pulled up.
bool cbus_level(const State& state, int pin) { return !is_set(state.cbus, 4 + pin) || is_set(state.cbus, pin); }

}  // namespace

SimulatedStream::Producer rv40_words(KnownSignal signal, Sample trigger) {
  return [signal = std::move(signal), trigger, position = Sample{0}](Bytes& out) mutable {
    // A word ends exactly at the next change or at the trigger, and carries the levels found
    // there. From position 1 with a change at 11 the count is 10. Longer rests are split into
    // words of 63 that repeat the levels.
    const Sample count = position == 0 ? 1 : std::min(signal.quiet_after(position, trigger) + 1, LONGEST_COUNT);
    position += count;
    const KnownSignal::Levels levels = signal.at(position);
    // The first byte has the trigger flag and channels 2 to 8, the second channels 0 and 1 and the
    // count: levels 5 with count 10 give 0x01, 0x4A, and from the trigger on 0x81, 0x4A.
    out.push_back((position >= trigger) << 7 | (levels >> 2 & 0x7F));
    out.push_back((levels & 3) << 6 | count);
  };
}

bool State::powered() const {
  // Revision B needs CBUS pin 3 both driven and high. The other one needs the expander's pin 0 to
  // be high and an output, which it is not at first, as all directions start as inputs.
  const bool switched_on = revision_b ? is_set(cbus, 7) && is_set(cbus, 3)
                                      : is_set(power_expander.registers[1] & ~power_expander.registers[3], 0);
  return switched_on && rail_works;
}

void SimulatedRv40::write(ByteView bytes) {
  const auto state = state_.lock();
  // While locked() is false, written bytes are dropped and not recorded either.
  while (!bytes.empty() && state->locked()) {
    const ByteView command = bytes.first(std::min(command_size(*state, bytes[0]), bytes.size()));
    if (command[0] != request_data) append(state->commands, command);
    execute(*state, command);
    bytes = bytes.subspan(command.size());
  }
}

void SimulatedRv40::execute(State& state, ByteView command) {
  switch (command[0]) {
    case write_port:
      state.port_outputs = command[1];
      if (state.revision_b) state.industrial_expander.see(is_set(command[1], 3), is_set(command[1], 0));
      break;
    case read_port:
      // Reads back the port's own outputs, with bit 3 cleared while the expander holds the data
      // line low.
      state.sent.push_back(state.port_outputs & ~(state.industrial_expander.pulls_data_low() << 3));
      break;
    case query_version:
      if (state.version) state.sent.push_back(*state.version);
      break;
    case frame:
      state.frame.assign(command.begin(), command.end());
      // Steps are appended to the programs, so a new frame has to empty them.
      state.programs = {};
      break;
    case program_a:
    case program_b:
      for (std::size_t at = 1; at < command.size(); at += 8) {
        state.programs[command[0] - program_a].push_back(load_le<std::uint64_t>(&command[at]));
      }
      break;
    case start:
      state.acquiring = true;
      state.trigger_position = find_trigger(state.signal, engine_program(state, 0), engine_program(state, 1),
                                            state.frame[8] >> 3 & 3, state.trigger_enabled_at);
      if (!state.trigger_position) break;
      state.stream.emplace(rv40_words(state.signal, *state.trigger_position), state.faults, cable);
      // The first word is sent unasked; the rest waits for requests.
      append(state.sent, state.stream->read(2));
      break;
    case request_data:
      if (state.stream) append(state.sent, state.stream->read(TRANSFER_SIZE));
      break;
    case stop:
      state.acquiring = false;
      state.stream.reset();
      break;
  }
}

void SimulatedRv40::drive_cbus(std::uint8_t bits) {
  const auto state = state_.lock();
  state->cbus = bits;
  if (state->revision_b) return;
  // Refreshed before the chips see the new levels, so that a read clocked by this call finds
  // current inputs. A power switch that this call completes shows up at the next one.
  state->power_expander.registers[0] = state->powered() << 2 | !state->locked() << 4;
  for (SimulatedExpander* chip : {&state->power_expander, &state->industrial_expander}) {
    chip->see(cbus_level(*state, 2), cbus_level(*state, 3));
  }
}

std::uint8_t SimulatedRv40::read_cbus() {
  const auto state = state_.lock();
  if (state->revision_b) return state->powered() << 3 | !state->locked() << 2;
  // Both chips share the data line, which is low as soon as one of them or the host pulls it down.
  const bool pulled_low = state->power_expander.pulls_data_low() || state->industrial_expander.pulls_data_low();
  return cbus_level(*state, 3) << 3 | (cbus_level(*state, 2) && !pulled_low) << 2;
}

void SimulatedRv40::plug_in_again() {
  cable.unplug();
  const auto state = state_.lock();
  // Faults, the stream and unsent bytes go; the frame, the programs and the expanders' registers
  // stay.
  state->faults = {};
  state->acquiring = false;
  state->stream.reset();
  state->sent.clear();
  cable.plug();
}

}  // namespace korvane
