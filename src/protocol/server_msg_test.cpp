/*
 * Pins the JSON text that messages turn into, by building each one in memory, passing it to
 * to_json and comparing all or part of the string. Member order and number formatting therefore
 * count as much as the values.
 */
#include <cmath>

#include <gmock/gmock.h>

#include "protocol/capabilities.h"
#include "protocol/capture.h"
#include "protocol/devices.h"

namespace korvane {
namespace {

using testing::HasSubstr;

TEST(Messages, LeaveOutNothingButTheDetailOfAState) {
  EXPECT_EQ(to_json(msg::FirmwareDone{}), R"({"type":"firmware_done","error":null})");
  // The largest 64-bit value must keep all its digits, which a detour through double would lose.
  msg::State state{.state = "error", .last_sample = -1, .data_gen = UINT64_MAX};
  const std::string start = R"({"type":"state","state":"error","last_sample":-1,"data_gen":18446744073709551615)";
  EXPECT_EQ(to_json(state), start + "}");
  // Empty text is still a value, so the member appears; only an unset detail is left out.
  state.detail = "";
  EXPECT_EQ(to_json(state), start + R"(,"detail":""})");
}

TEST(Messages, NestRecordsAndWords) {
  // The empty second slot becomes null and keeps its place, distinct from a probe of unknown
  // model.
  const HwDeviceRow device{.serial = "1", .model = "TK810", .probes = {ProbeModel::q411, {}, ProbeModel::unknown}};
  EXPECT_EQ(to_json(msg::HwDevices{.devices = {device}}),
            R"({"type":"hw_devices","id":null,"devices":[{"serial":"1","description":"","model":"TK810",)"
            R"("probes":["Q411",null,"UNKNOWN"],"booting":false}],"monitor_active":false,"demo":[]})");
}

TEST(Messages, CapabilitiesHoldTheModelsFieldsDirectly) {
  // The float must print as 1.8 and not as its widened double 1.7999999523; NAN becomes null
  // because JSON has no such number.
  const std::string text = to_json(msg::Capabilities{.id = 1, .device = "x", .caps = {.logic_levels = {1.8F, NAN}}});
  EXPECT_THAT(text, HasSubstr(R"("device":"x","sample_rates":[],"sample_depths":[],"logic_levels":[1.8,null],)"));
  EXPECT_THAT(text, HasSubstr(R"("default_state_edge":"rising")"));
  EXPECT_THAT(text, testing::EndsWith(R"("max_steps":0},"error":null})"));
}

TEST(Messages, NameTheKindOfATriggerFirst) {
  // Leaving trig_b out selects the variant's first alternative, None, which is still written as an
  // object with its kind.
  const TriggerRequest trigger{.trig_a = {TriggerDefDesc::Pulse{1, "low", {}, 1e-6}}, .position = 0.1F};
  EXPECT_THAT(to_json(msg::CaptureConfig{.trigger = trigger}),
              HasSubstr(R"({"trig_a":{"kind":"pulse","channel":1,"polarity":"low","min_width":null,"max_width":1e-6},)"
                        R"("trig_b":{"kind":"none"},"sequence":"","position":0.1,"mode":""})"));
}

}  // namespace
}  // namespace korvane
