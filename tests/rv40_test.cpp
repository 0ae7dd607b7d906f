// What only an RV40 does. usb2_capture_test.cpp has its captures.
#include "simulators/usb2_fixture.h"

namespace korvane {
namespace {

using testing::ElementsAre;

// Runs captures against a simulated RV40 and checks the client's replies, the server's log and
// what the device was sent. The device member is initialised before the constructor body runs, so
// it is already plugged in when connect is given its serial number. Tests then change or break the
// device through its state() between requests.
class Rv40 : public Usb2Test {
 protected:
  Rv40() { connect(device->serial); }

  const std::shared_ptr<SimulatedRv40> device = plug_in<SimulatedRv40>("7707211000001");
};

/// The parameter says whether the board is of revision B.
class Rv40Board : public Rv40, public testing::WithParamInterface<bool> {
 protected:
  // The base constructor has already called connect, so the revision is set after connecting but
  // before the test's own requests.
  Rv40Board() { device->state()->revision_b = GetParam(); }
};

TEST_P(Rv40Board, PowersUpAndShakesHands) {
  EXPECT_THAT(device_info(),
              ElementsAre("Software version: 2.10", GetParam() ? "Board revision: Rev B" : "Board revision: Rev A"));
  // The revisions differ in these opening bytes alone; everything appended below is expected of
  // both.
  Bytes expected = GetParam() ? Bytes{0x91} : Bytes{0x95, 0, 0, 6, 0x94, 0x91};
  append(expected, Bytes(100, 0));
  append(expected, Bytes{0xFD, 0xE8, 0, 0x21, 0, 0x21, 0, 0x21, 0, 0x20, 0xEF, 0x20, 0xAF, 0x20, 0x8F});
  append(expected, Bytes{0x21, 0x10, 0x21, 0x50, 0x21, 0x70, 0xFD});
  EXPECT_EQ(device->state()->commands, expected);
  EXPECT_TRUE(server().logs("rv40 7707211000001: firmware 2.10"));
}

TEST_P(Rv40Board, SetsItsIndustrialInputsIfItCan) {
  const std::string request = R"("samples":1000,"logic_levels":[1.8,2.5,5],"industrial":[
      {"enabled":true,"termination":"120ohm"},{"enabled":false,"termination":""},{"enabled":false,"termination":""},
      {"enabled":true,"termination":"120ohm"},{"enabled":true,"termination":""},{"enabled":false,"termination":"120ohm"}])";
  EXPECT_EQ(client().capture(request)["state"], "done");
  EXPECT_THAT(device->state()->industrial_expander.registers, ElementsAre(0, 0xFA, 0, 0xF8));
  EXPECT_THAT(device->state()->frame, ElementsAre(0xF1, 0, 0, 0, 0, 0, 0, 0, 0x9B, 0x19, 0, 4, 1, 0, 0, 0));

  // Losing this expander must not cost the capture, which still ends as done, whereas a missing
  // power expander keeps the device from opening.
  device->state()->industrial_expander.present = false;
  EXPECT_EQ(client().capture(request)["state"], "done");
  EXPECT_TRUE(server().logs("rv40e: the industrial expander did not answer, terminations left untouched"));
}

TEST_P(Rv40Board, DoesNotOpenWithoutItsClock) {
  device->state()->pll_works = false;
  EXPECT_EQ(client().capture()["detail"], "cannot open the device: the FPGA PLL never locked");
  // A failed open has to give its handle back.
  EXPECT_EQ(bus.open_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(, Rv40Board, testing::Bool(), [](const auto& board) { return board.param ? "B" : "A"; });

TEST_F(Rv40, DoesNotOpenWithoutItsPower) {
  device->state()->power_expander.present = false;
  EXPECT_EQ(client().capture()["detail"], "cannot open the device: hardware fault: the power expander did not answer");
  // The rail is broken before the expander returns, so the device is at no moment whole between
  // the two failures.
  device->state()->rail_works = false;
  device->state()->power_expander.present = true;
  client().send("start_capture");
  EXPECT_TRUE(server().logs("(attempt 1): the power rail never came up"));
}

TEST_F(Rv40, OpensThoughItDoesNotTellItsVersion) {
  device->state()->version.reset();
  EXPECT_EQ(device_info()[0], "Software version: 15.15");
}

TEST_F(Rv40, SamplesOnTheStateClock) {
  for (const auto& [edge, clock] : {std::pair<std::string_view, Channel>{"rising", 3}, {"falling", 200}, {"dual", 0}}) {
    SCOPED_TRACE(edge);
    client().capture(
        fmt::format(R"("samples":500,"mode":"state","state_edge":"{}","state_clock_channel":{})", edge, clock));
    // A clock channel beyond the last is expected to act as channel 8: the falling case asks for
    // 200 and gets min(200, 8) = 8.
    const Channel channel = std::min<Channel>(clock, 8);
    const auto is_taken = [&](Sample at) { return edge == "dual" || signal.at(at, channel) == (edge == "rising"); };
    // Counts the clock edges of the wanted direction before the capture: the level at a rising
    // edge is already high, and dual takes both directions. With n such states, the comparison
    // starts at state n + 1.
    const Sample states_before = std::ranges::count_if(signal.edges(channel, 0, 999), is_taken);
    expect_captured(signal.clocked_by(channel, edge != "falling", edge != "rising"), 9, states_before + 1, 500);
  }
}

TEST_F(Rv40, CannotTellGarbageFromSamplesButEndsAndOpensAgain) {
  device->state()->faults = {.garbage_at = 2000, .garbage = Bytes(100, 0xFF)};
  // Only the length is checked here, since the garbage goes unnoticed; the contents are compared
  // after the next capture, without faults.
  EXPECT_EQ(client().capture(R"("samples":100000)")["last_sample"], 100'000);
  device->state()->faults = {};
  client().capture(R"("samples":100000)");
  expect_captured(signal, 9, 1000, 100'000);
}

}  // namespace
}  // namespace korvane
