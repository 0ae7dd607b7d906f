/*
 * Decodes the payloads that configure a simulated TK800, and works out from them what it samples
 * and where it triggers. The payload readers go through Fields in the order of the bytes and
 * overwrite the settings in place. The configuration brings the master group, the clocks and the
 * sample counts, while the step words arrive one by one in payloads of their own. The trigger
 * search needs both, and merges the groups' shares of each engine into one program.
 */
#include "simulators/tk800_settings.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

/// Reads a payload, which must be used up exactly.
class Fields {
 public:
  explicit Fields(ByteView payload) : rest_(payload) {}
  ~Fields() { EXPECT_EQ(rest_.size(), 0) << "bytes are left over"; }

  template <typename T = std::uint8_t>
  T next() {
    if (rest_.size() < sizeof(T)) {
      ADD_FAILURE() << "the payload is too short";
      // Nothing is consumed, and reading goes on with zeros after the failure.
      return {};
    }
    return load_le<T>(std::exchange(rest_, rest_.subspan(sizeof(T))).data());
  }

  // The fold reads from left to right, and each value's type sets how many bytes it takes.
  // Changing the type of a member thus changes the expected layout.
  template <typename... T>
  void read(T&... values) {
    ((values = next<T>()), ...);
  }

  void expect(std::initializer_list<int> bytes) {
    for (const int byte : bytes) EXPECT_EQ(next(), byte) << rest_.size() << " bytes from the end";
  }

 private:
  ByteView rest_;
};

void read_banks(Fields& fields, Tk800Settings::Group& group) {
  for (auto& bank : group.banks) {
    fields.expect({1});
    fields.read(bank.threshold, bank.level, bank.pull, bank.drive);
  }
}

void read_triggers(Fields& fields, Tk800Settings::Group& group) {
  fields.expect({2});
  for (auto& engine : group.engines) {
    fields.expect({1});
    fields.read(engine.clock_hz, engine.step_count);
  }
  // The second part of each engine comes only after the first parts of both.
  for (auto& engine : group.engines) {
    fields.expect({1});
    fields.read(engine.external, engine.external_rising);
    fields.expect({0});
    fields.read(engine.any_change, engine.ignored, engine.levels);
  }
  fields.read(group.engines[0].fast, group.engines[1].fast, group.order);
  fields.expect({0});
}

void read_generator(Fields& fields, Tk800Settings::Group& group) {
  fields.expect({2, 0});
  std::array<bool, 2> clock_on;
  std::array<std::uint64_t, 2> clock;
  fields.read(group.generate_on_trigger, group.load_mode, group.idle_levels, clock_on, clock);
  // The bytes of a clock are present, and are consumed, even when it is off.
  for (const int bank : {0, 1}) group.clock_outputs[bank] = clock_on[bank] ? std::optional(clock[bank]) : std::nullopt;
}

}  // namespace

void Tk800Settings::take_configuration(ByteView payload) {
  Fields fields(payload);
  fields.expect({2});
  for (Group& group : groups) {
    fields.expect({2});
    read_banks(fields, group);
    fields.read(group.clock_bank, group.clock_edges, group.master);
    read_triggers(fields, group);
    read_generator(fields, group);
    fields.expect({0});
  }
  fields.expect({3});
  fields.read(sample_rate, samples, post_trigger);
  fields.expect({0, 0, 1});
  bool external_rising = false;
  bool external_off = false;
  fields.read(external_fifty_ohm, external_rising, external_off);
  fields.expect({0xE8, 0x03, 0, 0xDD, 0xCC, 0xBB, 0xAA});
  // Only group 0 matters here, since program_of takes the external input from that group alone.
  for (Engine& engine : groups[0].engines) engine.external &= !external_off;
  // The lookup in `sampled` dereferences the master it finds, so one must be flagged.
  EXPECT_EQ(std::ranges::count_if(groups, &Group::master), 1);
}

void Tk800Settings::take_generator_settings(ByteView payload) {
  Fields fields(payload);
  for (Group& group : groups) {
    read_generator(fields, group);
    read_banks(fields, group);
  }
}

void Tk800Settings::take_trigger_step(ByteView payload) {
  Fields fields(payload);
  Group& group = groups.at(fields.next());
  Engine& engine = group.engines.at(fields.next());
  // The offset counts bytes, and a step word has eight: 16 is step 2, while 2048 is past the last
  // step and throws.
  fields.read(engine.steps.at(fields.next<std::uint16_t>() / 8));
}

KnownSignal Tk800Settings::sampled(const KnownSignal& inputs) const {
  const auto master = std::ranges::find_if(groups, &Group::master);
  if (master->clock_edges == 0) return inputs;
  // The clock is the ninth channel of its bank. With two groups, bank 1 of group 0 gives 18 + 9 +
  // 8 = 35.
  const Channel clock = first_channel(master - groups.begin()) + 9 * master->clock_bank + 8;
  return inputs.clocked_by(clock, (master->clock_edges & 1) != 0, (master->clock_edges & 2) != 0);
}

std::optional<Sample> Tk800Settings::trigger_in(const KnownSignal& signal) const {
  // With 1000 samples of which 400 follow the trigger, positions 1 to 600 come first and the
  // search starts at 601.
  return find_trigger(signal, program_of(0), program_of(1), groups[0].order, samples - post_trigger + 1);
}

// The groups' engines walk their steps together, each watching its own channels.
EngineProgram Tk800Settings::program_of(int engine_index) const {
  const Engine& first = groups[0].engines[engine_index];
  if (first.fast && first.external) return external_trigger(first.external_rising);

  EngineProgram whole;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    const Engine& engine = groups[group].engines[engine_index];
    const Channel channel = first_channel(group);
    EngineProgram share = {{.watched = KnownSignal::Levels{~engine.ignored} << channel,
                            .value = KnownSignal::Levels{engine.levels} << channel,
                            .change = engine.any_change}};
    if (!engine.fast) {
      // The engine's clock sets the unit of the limits: sampling at 200 MHz with a clock of 100
      // MHz makes two samples per tick.
      share = decode_steps(std::span(engine.steps).first(engine.step_count), TK800_STEPS,
                           static_cast<double>(sample_rate) / engine.clock_hz, channel);
    }
    if (group == 0) whole = share;
    for (std::size_t step = 0; step < whole.size(); ++step) {
      // Here `at` throws when a later group has fewer steps than group 0.
      whole[step].watched |= share.at(step).watched;
      whole[step].value |= share[step].value;
      // One group that waits for an edge makes the whole step wait for one. The time limits and
      // the other flags are those of group 0.
      whole[step].level &= share[step].level;
    }
  }
  return whole;
}

}  // namespace korvane
