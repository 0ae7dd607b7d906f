/*
 * Plays a TK800 as several USB devices that share one locked state: the controller, and one bridge
 * per group. The host's frames reach write(), which checks them, lets execute() act on them and
 * queues the answer in `outgoing`; read() passes that queue on in small pieces and adds status
 * reports while an acquisition runs. Starting an acquisition works out the trigger position and
 * builds a stream for each group, from which the bridges read once the trigger is reported.
 * Bridges also take the generator's programs.
 */
#include "simulators/tk800.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "simulators/tk800_records.h"

namespace korvane {
namespace {

/// An armed controller reports this often, unasked.
constexpr auto STATUS_PERIOD = 80ms;
constexpr std::uint8_t WANTS_RESTART = 0x02;

// A CRC-16 with the polynomial 0x1021, starting from 0xFFFF and taking the highest bit first. It
// covers the type, the payload and the zero after it, but neither the marker nor the length.
std::uint16_t frame_crc(ByteView body) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : body) {
    crc ^= byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc << 1) ^ ((crc & 0x8000) != 0 ? 0x1021 : 0);
  }
  return crc;
}

Bytes frame_of(std::uint8_t type, ByteView payload) {
  Bytes body{type};
  append(body, payload);
  body.push_back(0);
  Bytes frame{0x55, 0xAA};
  // The length counts the body and the two bytes of the CRC. A payload of one byte makes a body of
  // 3, a length of 5 and a frame of 9 bytes.
  append_be<std::uint16_t>(frame, body.size() + 2);
  append(frame, body);
  append_be(frame, frame_crc(body));
  return frame;
}

/// The last two digits of the product code are the number of channels.
std::size_t group_count_of(const std::string& serial) { return std::stoi(serial.substr(5, 2)) / 18; }

}  // namespace

class SimulatedTk800::Bridge final : public SimulatedFt601 {
 public:
  Bridge(std::shared_ptr<SimulatedTk800> device, std::size_t group)
      : SimulatedFt601(fmt::format("77081900000{}", group + 1), "TK800 core"),
        device_(std::move(device)),
        group_(group) {}

  void write(ByteView bytes) override {
    const auto state = device_->state();
    // The expectation only marks the test as failed; the bytes are loaded all the same.
    EXPECT_TRUE(state->settings.groups[group_].load_mode) << "a program is written outside load mode";
    state->generator.load(group_, bytes);
  }

  Bytes read(std::size_t most) override {
    const auto state = device_->state();
    // The trigger is checked first because there may be no streams to index before an acquisition
    // has found one.
    return state->has_triggered() ? state->streams[group_].read(most) : Bytes();
  }

 private:
  const std::shared_ptr<SimulatedTk800> device_;
  const std::size_t group_;
};

SimulatedTk800::State::State(std::size_t group_count)
    : probes(2 * group_count, 2), faults(group_count), generator(group_count), settings(group_count) {}

Bytes SimulatedTk800::State::status_record() const {
  // Version 1.4.258, 41 °C, clock locked.
  Bytes record = {1, 1, 4, 2, 1, 41, 1, 0, static_cast<std::uint8_t>(settings.groups.size())};
  // Each group adds 11 bytes for itself, 8 for each of its two ports and 2 at the end. With the 9
  // bytes in front, a device of three groups reports 96.
  for (std::size_t group = 0; group < settings.groups.size(); ++group) {
    append(record, Bytes{3, 0, 0, generator.ready, generator.paused, overrun, false, has_triggered(), core_version,
                         data_available, 0});
    // A port has nine channels. The settings say where a group's channels begin, so the port must
    // not be derived from the group's own number.
    const std::size_t first_port = settings.first_channel(group) / 9;
    for (const std::size_t port : {first_port, first_port + 1}) {
      const auto temperature = static_cast<std::uint8_t>(30 + port);
      append(record, Bytes{2, probes[port].has_value(), 0, temperature, 0, 0, 0, probes[port].value_or(0)});
    }
    append(record, Bytes{0, 0});
  }
  return record;
}

void SimulatedTk800::State::send(Frame type, ByteView payload, ByteView request) {
  Bytes frame = frame_of(type, payload);
  if (tamper) tamper(type, request, frame);
  append(outgoing, frame);
  // Reports that were asked for count as well, so the next unasked one comes a full period after
  // either kind.
  if (type == status) last_status = Clock::now();
}

void SimulatedTk800::State::answer(Frame type, ByteView payload, ByteView request) {
  const std::uint64_t start = bytes_taken + outgoing.size();
  send(type, payload, request);
  const std::uint64_t size = bytes_taken + outgoing.size() - start;
  // Places are counted over all bytes ever queued. With 100 bytes taken and 20 waiting, an answer
  // of 10 begins at 120 and pauses at 125. An answer that `tamper` has emptied gets no pause.
  if (pause_in_answers > 0ms && size > 0) pauses.push_back(start + size / 2);
}

Bytes SimulatedTk800::State::take_outgoing(std::size_t most) {
  if (Clock::now() < quiet_until) return {};
  // A transfer ends where the pause begins, so that the count below meets that place exactly and
  // does not step over it.
  if (!pauses.empty()) most = std::min<std::size_t>(most, pauses.front() - bytes_taken);
  Bytes bytes = take_front(outgoing, most);
  bytes_taken += bytes.size();
  if (!pauses.empty() && pauses.front() == bytes_taken) {
    pauses.pop_front();
    quiet_until = Clock::now() + pause_in_answers;
  }
  return bytes;
}

void SimulatedTk800::State::run_generator() {
  if (!generating || !acquiring) return;
  const bool was_ready = generator.ready;
  generator.play(settings, sampled);
  // One bit for each group: three groups give 0b111.
  const std::uint8_t every_group = (1 << settings.groups.size()) - 1;
  // Sent only when the generator turns ready, not on every later call while it stays so.
  if (generator.ready && !was_ready) send(generator_event, Bytes{every_group});
}

std::shared_ptr<SimulatedTk800> SimulatedTk800::attach(UsbBus& usb, D3xxBus& d3xx, const std::string& serial) {
  auto device = std::make_shared<SimulatedTk800>(serial);
  for (std::size_t group = 0; group < group_count_of(serial); ++group) {
    const auto bridge = std::make_shared<Bridge>(device, group);
    // The bridges own the device, so it keeps bare pointers to their cables; owning them in turn
    // would make a cycle that is never freed.
    device->bridge_cables_.push_back(&bridge->cable);
    d3xx.attach(bridge);
  }
  usb.attach(device);
  return device;
}

SimulatedTk800::SimulatedTk800(const std::string& serial)
    : SimulatedUsbDevice({.vendor = 0x1FC9, .product = 0x82A5, .interface = 2, .out_endpoint = 4, .in_endpoint = 0x84}),
      state_(State(group_count_of(serial))) {
  const auto state = state_.lock();
  state->serial = serial;
  state->store.files["sn.txt"] = serial;
}

void SimulatedTk800::unplug() {
  for (Cable* bridge : bridge_cables_) bridge->unplug();
  cable.unplug();
}

void SimulatedTk800::plug_in_again() {
  const auto state = state_.lock();
  std::ranges::fill(state->faults, StreamFaults{});
  state->tamper = nullptr;
  state->holds_trigger = false;
  state->overrun = false;
  power_cycle(*state);
}

void SimulatedTk800::power_cycle(State& state) {
  unplug();
  // A serial that the host has written to this file takes effect here, with the restart, and not
  // before.
  state.serial = state.store.files["sn.txt"];
  state.acquiring = false;
  state.restart_due = false;
  state.outgoing.clear();
  state.pauses.clear();
  for (Cable* bridge : bridge_cables_) bridge->plug();
  cable.plug();
}

// The host sends each frame in a transfer of its own.
void SimulatedTk800::write(ByteView bytes) {
  // The shortest frame has no payload: marker, length, type, zero and CRC take 8 bytes.
  ASSERT_GE(bytes.size(), 8);
  const Frame type{bytes[4]};
  const ByteView payload = bytes.subspan(5, bytes.size() - 8);
  // Building the frame anew from its type and payload checks the marker, length, zero and CRC at
  // once.
  ASSERT_EQ(Bytes(bytes.begin(), bytes.end()), frame_of(type, payload));
  const auto state = state_.lock();
  state->requests[type].emplace_back(payload.begin(), payload.end());
  const Bytes answer = execute(*state, type, payload);
  state->answer(type, answer, payload);
  // Runs after the answer is queued, so that an event raised here follows it on the line.
  state->run_generator();
}

Bytes SimulatedTk800::read(std::size_t most) {
  const auto state = state_.lock();
  if (state->acquiring && Clock::now() - state->last_status >= STATUS_PERIOD) {
    state->send(status, state->status_record());
  }
  // Less than a status, so that frames arrive in pieces.
  const Bytes packet = state->take_outgoing(std::min<std::size_t>(most, 40));
  // The restart waits until the host has taken everything queued, or the answer to its request
  // would be lost with the connection.
  if (state->restart_due && state->outgoing.empty()) power_cycle(*state);
  return packet;
}

Bytes SimulatedTk800::execute(State& state, Frame type, ByteView payload) {
  switch (type) {
    case file:
      return state.store.execute(payload[0], payload.subspan(1));
    case ping:
      return {payload.begin(), payload.end()};
    case status:
      state.restart_due = (payload[0] & WANTS_RESTART) != 0;
      if (state.restart_due) state.restarts.push_back(payload[0]);
      return state.status_record();
    case configuration:
      state.settings.take_configuration(payload);
      break;
    case trigger_step:
      state.settings.take_trigger_step(payload);
      break;
    case bridge_reset:
      for (std::size_t group = 0; group < bridge_cables_.size(); ++group) {
        // The optional second byte picks the groups: 0b101 means groups 0 and 2. Without it the
        // request applies to all.
        if (payload.size() > 1 && (payload[1] >> group & 1) == 0) continue;
        payload[0] != 0 ? bridge_cable(group).plug() : bridge_cable(group).unplug();
      }
      break;
    case acquisition:
      state.acquiring = payload[0] != 0;
      if (state.acquiring) start_acquisition(state);
      break;
    case generator_run:
      state.generator.set_running(payload[0] != 0);
      break;
    case generator_settings:
      state.settings.take_generator_settings(payload);
      if (state.settings.groups[0].load_mode) state.generator.enter_load_mode();
      break;
    default:
      ADD_FAILURE() << "unknown request " << int{type};
  }
  return {};
}

void SimulatedTk800::start_acquisition(State& state) {
  const Tk800Settings& settings = state.settings;
  state.sampled = settings.sampled(state.signal);
  state.generating = state.generator.chunks_expected > 0;
  const bool waits_for_trigger = settings.groups[0].generate_on_trigger;
  // A generator that does not wait for the trigger plays before the trigger is looked for. One
  // that waits can be aimed only once the position is known, and then plays when write() runs it.
  if (state.generating && !waits_for_trigger) {
    state.generator.aim(1, 3 * settings.samples);
    state.run_generator();
  }
  state.trigger_position = settings.trigger_in(state.sampled);
  state.generating &= state.trigger_position.has_value();
  // Streams of an earlier acquisition may remain, but without a position has_triggered() keeps the
  // bridges from reading them.
  if (!state.trigger_position) return;
  if (state.generating && waits_for_trigger) {
    state.generator.aim(*state.trigger_position, *state.trigger_position + settings.post_trigger);
  }

  state.streams.clear();
  for (std::size_t group = 0; group < settings.groups.size(); ++group) {
    // Each group's memory reaches back differently far, so only their triggers tell how the streams line up.
    Tk800Excerpt excerpt{.first_channel = settings.first_channel(group),
                         .first = 1 - 1234 * static_cast<Sample>(group),
                         .trigger = *state.trigger_position};
    // The trigger's own sample counts: with the trigger at 1000 and 500 samples after it, the last
    // one is 1499.
    if (state.stops_at_last_sample) excerpt.last = excerpt.trigger + settings.post_trigger - 1;
    state.streams.emplace_back(tk800_records(state.sampled, excerpt), state.faults[group], bridge_cable(group));
  }
}

}  // namespace korvane
