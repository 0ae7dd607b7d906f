/*
 * Plays a DM70 behind a simulated serial port. Its thread opens a port for each session of the
 * cable, collects the received bytes into command words, and sends back answers and stream data.
 * The registers, trigger and flash are those of `SimulatedFpga`; this code adds the framing, the
 * status answer and the record stream. The thread and the test share one locked state, so nobody
 * may wait for the thread while holding that lock.
 */
#include "simulators/dm70.h"

#include "core/panic.h"
#include "support/eventually.h"

namespace korvane {
namespace {

// `restart` is 12 and `stream` 13, counted on from 11.
enum Command { status = 2, flash_byte = 11, restart, stream };

constexpr Sample SAMPLES_PER_RECORD = 10;
constexpr Sample LONGEST_RUN = 127;
constexpr std::uint8_t END_OF_WORD = 0x1A;
constexpr std::size_t TRANSFER_SIZE = 4000;

/// The unused bits are set, so that a driver that looks at them shows.
Bytes status_of(const SimulatedFpga& fpga) {
  Bytes answer;
  // Bit 4 is the clock and bit 5 the trigger. In the third byte the version sits in bits 2 to 5,
  // so version 5 gives 0xD7.
  answer.push_back(0xCF | fpga.clock_locked << 4 | fpga.triggered << 5);
  answer.push_back(fpga.flash_answer);
  answer.push_back(0xC3 | fpga.firmware_version << 2);
  return answer;
}

}  // namespace

SimulatedStream::Producer dm70_records(KnownSignal signal, Sample trigger) {
  return [signal = std::move(signal), trigger, position = Sample{0}](Bytes& out) mutable {
    // Whole records in which nothing happens are only counted. The first five hold the samples that are never stored.
    const Sample quiet = position < 5 * SAMPLES_PER_RECORD ? 0 : signal.quiet_after(position, trigger);
    // With 35 quiet samples the run is 3: 30 samples are skipped, and the record then spells out
    // the next ten. The position advances before each sample is taken, so the first one sent is
    // that of position 1.
    const Sample run = std::min(quiet / SAMPLES_PER_RECORD, LONGEST_RUN);
    position += run * SAMPLES_PER_RECORD;
    std::uint64_t record = static_cast<std::uint64_t>(0x80 | run) << 56;
    for (int first_bit = 0; first_bit < 50; first_bit += 5) {
      ++position;
      record |= ((signal.at(position) & 0x0F) | (position >= trigger) << 4) << first_bit;
    }
    append_le(out, record);
  };
}

SimulatedDm70::SimulatedDm70(const SerialBus& bus, std::string serial)
    : serial(std::move(serial)), thread_([this, &bus](const std::stop_token& stop) { run(bus, stop); }) {}

void SimulatedDm70::run(const SerialBus& bus, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (const auto session = cable.session()) {
      const SimulatedPort port(bus, serial + "A");
      state()->device_file = port.device_file();
      while (cable.session() == session && !stop.stop_requested()) serve(port);
    }
    // The port is destroyed by now, so an empty path means that it is really gone.
    state()->device_file.clear();
    std::this_thread::sleep_for(1ms);
  }
}

void SimulatedDm70::serve(const SimulatedPort& port) {
  const Bytes received = port.receive();
  const auto state = state_.lock();
  for (const std::uint8_t byte : received) {
    // The end mark can also occur as data, so it counts only after four bytes. In 01 00 1A 02 1A
    // the first 1A is kept, and the word is 0x021A0001.
    if (byte != END_OF_WORD || state->word.size() < 4) {
      state->word.push_back(byte);
      continue;
    }
    port.send(execute(*state, load_le<std::uint32_t>(&state->word[state->word.size() - 4])));
    state->word.clear();
  }
  if (state->stream && port.drained()) port.send(state->stream->read(TRANSFER_SIZE));
}

Bytes SimulatedDm70::execute(State& state, std::uint32_t word) {
  const std::uint32_t command = word >> 24;
  if (state.reboots < state.reboots_needed && command != restart) return {};
  // This must come before the stream is looked at, since it may change `triggered`.
  state.execute(word);
  if (command == stream || !state.triggered) state.stream.reset();
  if (command == stream && word % 2 == 1 && state.triggered) {
    state.stream.emplace(dm70_records(state.signal, *state.trigger_position), state.faults, cable);
  }
  const bool answers = command == status || (command == flash_byte && (word & 0x100) != 0);
  return answers ? status_of(state) : Bytes();
}

void SimulatedDm70::plug_in_again() {
  const auto await_port = [this](bool there) {
    if (!eventually([&] { return state()->device_file.empty() != there; })) panic("the DM70's thread is stuck");
  };
  // The old port must be gone before the state is reset. The lock is released again before the
  // next wait, because the thread needs it to report its new port.
  cable.unplug();
  await_port(false);
  {
    const auto state = state_.lock();
    state->faults = {};
    state->acquiring = false;
    state->triggered = false;
    state->stream.reset();
  }
  cable.plug();
  await_port(true);
}

}  // namespace korvane
