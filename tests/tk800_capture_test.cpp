/*
 * Runs captures against a simulated TK800 and compares the stored samples with the signal that the
 * simulator played. A test plugs in or connects a model, sets toggles and faults through
 * device->state(), sends capture fields as JSON text, then checks the end message, the samples,
 * the settings that reached the device or the console. Channels come 18 to a group and 9 to a
 * probe, so channel 18 is the first of probe C. State that must hold from the first exchange is
 * set between plug_in() and connect().
 */
#include <fmt/format.h>

#include "simulators/tk800_fixture.h"
#include "support/eventually.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// As the default of `b` this leaves trigger A alone; passed as `a` it lets B fire by itself.
constexpr const char* NONE = R"({"kind":"none"})";

class Tk800Capture : public Tk800Test {
 protected:
  Channel channel_count() { return 18 * device->state()->settings.groups.size(); }

  /// Captures 20,000 samples, of which a quarter lie before a trigger that must fire at `position`.
  void expect_trigger_at(Sample position, std::string_view a, std::string_view b = NONE,
                         std::string_view sequence = "a_or_b") {
    SCOPED_TRACE(fmt::format("{} {} {}", a, sequence, b));
    // The fields are spliced text, hence the comma that ends the first literal. A quarter of
    // 20,000 samples is 5000, where the marker must stand, so a trigger at 6000 makes sample 1000
    // of the signal the first one captured.
    const Json end =
        client().capture(R"("samples":20000,"sample_rate":250000000,)" + trigger_field(a, b, sequence, 0.25));
    // A failed ASSERT leaves only this helper; the calling test goes on with its next trigger.
    ASSERT_EQ(end["state"], "done") << end;
    EXPECT_EQ(end["last_sample"], 20'000);
    EXPECT_TRUE(eventually([&] { return trigger_marker() == 5000; }));
    expect_captured(device->state()->signal, channel_count(), position - 5000, 20'000);
  }

  /// A step of a sequence that looks at one channel.
  std::string step(Channel channel, const std::string& cell, std::string_view times = "") {
    // `times` is placed right behind the cells array, inside the same object, so any text given
    // for it must begin with a comma.
    std::vector<std::string> cells(channel_count(), json_string("X"));
    cells[channel] = json_string(cell);
    return fmt::format(R"({{"cells":[{}]{}}})", fmt::join(cells, ","), times);
  }

  // Suits requests turned down before a capture starts. One that is accepted and then fails
  // reports through its end message instead, and would leave this waiting for a refusal.
  Json refusal_of(std::string_view fields) {
    client().send("start_capture", fields);
    return client().await("capture_refused");
  }
};

class Tk800Model : public Tk800Capture, public testing::WithParamInterface<const char*> {};
// The serial number doubles as the name of the test, which GoogleTest allows because it is purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(, Tk800Model, testing::Values("7708018000001", "7708036000001", "7708054000001"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(Tk800Model, StoresThePlayedSignalWithItsGroupsAligned) {
  connect(GetParam());
  for (const bool ragged : {false, true}) {
    // The handle is named in the loop header to keep it alive for the whole loop; before C++23, a
    // temporary inside the range expression would be gone by the first pass.
    for (const auto state = device->state(); StreamFaults & faults : state->faults) faults.ragged = ragged;
    const Json end = client().capture(R"("samples":100000)");
    ASSERT_EQ(end["state"], "done") << end;
    EXPECT_EQ(end["last_sample"], 100'000);
    expect_captured(signal, channel_count(), 1, 100'000);
  }
  EXPECT_EQ(trigger_marker(), std::nullopt);
  EXPECT_EQ(d3xx.open_handles(), 0);
}

TEST_P(Tk800Model, PlacesEachKindOfTriggerAtItsSample) {
  connect(GetParam());
  const Channel top = channel_count() - 1;
  // The lists hold toggles, starting from low: top is high from 6000 to 6100, 7000 to 7400 and
  // 8000 to 8900. At 4 ns a sample these pulses last 0.4, 1.6 and 3.6 us, so only the second fits
  // the pulse trigger's 1 to 2 us, and it fires where that pulse ends, at 7400.
  device->state()->signal.set_channel(top, {6000, 6100, 7000, 7400, 8000, 8900});
  device->state()->signal.set_channel(3, {5500, 7200}).set_channel(KnownSignal::TRIG_IN, {5555, 7777});

  expect_trigger_at(6000, edge_trigger(top));
  expect_trigger_at(7200, edge_trigger(3, "falling"));
  // Channel 3 toggles first, at 5500, before top does at 6000.
  expect_trigger_at(5500, fmt::format(R"({{"kind":"logic","channels":[{},3]}})", top));
  expect_trigger_at(7777, R"({"kind":"ext","edge":"falling","impedance":"50ohm"})");
  EXPECT_TRUE(device->state()->settings.external_fifty_ohm);
  // A sample takes 4 ns.
  expect_trigger_at(7400, fmt::format(R"({{"kind":"pulse","channel":{},"polarity":"high","min_width":1e-6,
                                          "max_width":2e-6}})",
                                      top));
  // Channel 3 falls at 7200, so the rises of top at 6000 and 7000 come too early and the one at
  // 8000 completes the sequence.
  expect_trigger_at(8000, fmt::format(R"({{"kind":"steps","steps":[{},{}]}})", step(3, "fall"), step(top, "rise")));
}

TEST_P(Tk800Model, SamplesOnTheEdgesOfAStateClock) {
  connect(GetParam());
  const Channel clock = channel_count() - 1;
  std::vector<Sample> ticks;
  // A toggle every 5 samples gives one rising edge in 10, so 3000 samples on a single edge need
  // about 30,000 samples of signal, well within the 150,000.
  for (Sample tick = 5; tick < 150'000; tick += 5) ticks.push_back(tick);
  const KnownSignal played = device->state()->signal.set_channel(clock, ticks);
  for (const std::string_view edge : {"rising", "falling", "dual"}) {
    const Json end = client().capture(
        fmt::format(R"("samples":3000,"mode":"state","state_clock_channel":{},"state_edge":"{}")", clock, edge));
    ASSERT_EQ(end["state"], "done") << end;
    // The two flags select rising and falling edges; "dual" differs from both names and so sets
    // both.
    expect_captured(played.clocked_by(clock, edge != "falling", edge != "rising"), channel_count(), 1, 3000);
  }
}

TEST_F(Tk800Capture, ATk810CombinesItsTwoTriggersInEachOrder) {
  connect(TK810, {{"KORVANE_TRIG_DEBUG", ""}});
  // Channel 0 ends its pulses at 6100 and 8100, and channel 1 rises at 7000 and 9000. A then B is
  // therefore 6100 followed by 7000, and B then A is 7000 followed by 8100.
  device->state()->signal.set_channel(0, {6000, 6100, 8000, 8100}).set_channel(1, {7000, 7100, 9000});
  const std::string pulse = R"({"kind":"pulse","channel":0,"polarity":"high"})";
  expect_trigger_at(6100, pulse, edge_trigger(1), "a_or_b");
  expect_trigger_at(7000, pulse, edge_trigger(1), "a_then_b");
  expect_trigger_at(8100, pulse, edge_trigger(1), "b_then_a");
  // Both edges must have been seen: channel 0 rose at 6000, so the later one, at 7000, decides.
  expect_trigger_at(7000, edge_trigger(1), edge_trigger(0), "a_and_b");
  expect_trigger_at(7000, NONE, edge_trigger(1));
  for (const char* line :
       {"tk800 trig grp0: order=BThenA A=fast mask=0xFFFFFFFD level=0x00002 skip_change=0 "
        "skip_level=0 ext=0/1 B=stg steps=3 clk=250000000\n",
        "tk800 trig grp0 eng1: step @8 = 0x7FFFC00008000003\n", "tk800 trig grp0: blob 020180B2E60E00"}) {
    EXPECT_THAT(server().console(), HasSubstr(line));
  }
}

TEST_F(Tk800Capture, TheLargerModelsIgnoreTriggerB) {
  plug_in(TK820);
  device->state()->probes[2].reset();
  device->state()->signal.set_channel(0, {6000}).set_channel(1, {7000});
  connect(TK820);
  // Channel 0 rises at 6000, so a trigger B that was still in force would fire first under the
  // default a_or_b.
  expect_trigger_at(7000, edge_trigger(1), edge_trigger(0));
  EXPECT_THAT(server().console(), HasSubstr("TK820 has a single trigger engine: trigger B (edge) ignored"));
  // The probes are checked for both triggers all the same.
  EXPECT_THAT(refusal_of(trigger_field(edge_trigger(1), edge_trigger(18), "a_then_b"))["reason"].as_string(),
              StartsWith("The trigger can only fire on CH C1, and its probe is not connected."));
}

TEST_F(Tk800Capture, LogsTheTriggerWithItsPositionAsAWholePercentage) {
  connect(TK810);
  device->state()->signal.set_channel(3, {6000});
  // Rounding must not leave a minus sign: -0.1 % is shown as 0, while 12.5 % becomes 13.
  for (const auto& [position, shown] : {std::pair(-0.001, "0"), {0.125, "13"}}) {
    client().capture(R"("samples":20000,)" + trigger_field(edge_trigger(3), NONE, "a_or_b", position));
    EXPECT_TRUE(server().logs(fmt::format("trigger: A=edge CH A4 rising B=none seq=a_or_b pos={}%\n", shown)))
        << position;
  }
}

TEST_F(Tk800Capture, RefusesWhatItsProbesCannotDo) {
  plug_in(TK830);
  // Slot A is empty, which takes channels 0 to 8 away; the request for channel 8 below hits the
  // last of them.
  device->state()->probes = {std::nullopt, 1, 2, 2, 2, 2};
  connect(TK830);
  EXPECT_EQ(refusal_of(R"("mode":"state")")["subject"], "clock");
  const Json missing_clock = refusal_of(R"("mode":"state","state_clock_channel":54)");
  EXPECT_EQ(missing_clock["subject"], "clock");
  EXPECT_THAT(missing_clock["reason"].as_string(),
              StartsWith("The sampling clock is read on channel 54, which the TK830"));
  EXPECT_EQ(refusal_of(R"("probes":["","Q412"])")["subject"], "probes");
  EXPECT_EQ(refusal_of(trigger_field(edge_trigger(8)))["subject"], "trigger");
  // Channels run from 0 to 53. Unlike the requests above, this one is not refused but ends as a
  // failed capture.
  EXPECT_EQ(client().capture(trigger_field(edge_trigger(54)))["detail"],
            "trigger config: trigger channel 54 out of range (device has 54)");
  // Checked last, so that it covers both the refusals and the failed capture: none of them started
  // an acquisition.
  EXPECT_THAT(requests(SimulatedTk800::acquisition), testing::IsEmpty());
}

TEST_F(Tk800Capture, FitsTheRequestToTheDevice) {
  connect(TK820);
  client().capture(R"("samples":1000,"sample_rate":300000000,"logic_levels":[-0.5,0,3.3],"pulls":["up","none","x"])");
  const Tk800Settings settings = device->state()->settings;
  EXPECT_EQ(std::tuple(settings.sample_rate, settings.samples, settings.post_trigger),
            std::tuple(250'000'000, 1000, 950));
  // The groups are stored in reverse: the first channels, which the first entries of the request
  // address, are in groups[1].
  const auto& low = settings.groups[1].banks;
  const auto& high = settings.groups[0].banks;
  EXPECT_THAT((std::array{low[0].threshold, low[1].threshold, high[0].threshold, high[1].threshold}),
              ElementsAre(1500, 0, 3000, 1650));
  // The unknown "x" gives the same 0 as the channels that the request does not list.
  EXPECT_THAT(low[0].pull, ElementsAre(1, 2, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(Tk800Capture, ReadsWhatIsDeclaredAndEndsWithTheLastSample) {
  plug_in(TK810);
  device->state()->stops_at_last_sample = true;
  device->state()->data_available = 3;
  connect(TK810, {{"KORVANE_D3XX_TRACE", "1"}, {"KORVANE_D3XX_MAX_READ", "1000000"}});
  // The last sample is also the last of its record.
  EXPECT_EQ(client().capture(R"("samples":70000)")["last_sample"], 70'000);
  // One sample fewer than the capture holds: the values are compared up to 69,999 only.
  expect_captured(signal, 18, 1, 69'999);
  EXPECT_THAT(server().console(), HasSubstr("tk800 grp0: data_available=3 (96000000 B) overrun=false underrun=false"));
  // The limit of 1,000,000 B is not used as it stands; the read is 64 B shorter.
  EXPECT_THAT(server().console(), HasSubstr("tk800 grp0: declared 96000000 B, reading 999936 B"));
}

TEST_F(Tk800Capture, RepeatsUntilStoppedAndKeepsTheLastCapture) {
  connect(TK820);
  device->state()->signal.set_channel(20, {6000});
  client().send("start_capture",
                R"("samples":10000,)" + trigger_field(edge_trigger(20), NONE, "a_or_b", 0.5, "normal"));
  client().await("trigger_count", [](const Json& event) { return event["count"].as_int() >= 2; });

  // The next acquisition triggers elsewhere, and the one after it never.
  const auto replay = [&](const std::vector<Sample>& edges) {
    // The edges are changed and the requests counted under one handle, so a request beyond `sent`
    // was made after the change. The inner lambda lets go of the handle before the polling starts.
    const std::size_t sent = [&] {
      const auto state = device->state();
      state->signal.set_channel(20, edges);
      return state->requests[SimulatedTk800::acquisition].size();
    }();
    return eventually([&] {
      const auto state = device->state();
      return state->requests[SimulatedTk800::acquisition].size() > sent && state->acquiring;
    });
  };
  ASSERT_TRUE(replay({9000}));
  // Copied before the next replay clears the edges, because this is the signal that the kept
  // capture must match.
  const KnownSignal last_played = device->state()->signal;
  ASSERT_TRUE(replay({}));
  client().send("stop_capture");
  client().await_state("done");
  // Half of the 10,000 samples precede the trigger at 9000, so the capture begins at 4000. The
  // unfinished acquisition must not have replaced it.
  expect_captured(last_played, 36, 4000, 10'000);
  EXPECT_FALSE(device->state()->acquiring);
}

}  // namespace
}  // namespace korvane
