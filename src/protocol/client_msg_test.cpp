/*
 * Pins down the texts that clients see: which frames are accepted, what defaults they get, and the
 * exact wording and position of each failure. Most tests send a frame through `outcome_of`, which
 * decodes it and encodes the result again, so a single string shows either the complete command or
 * the refusal. The tests of trigger definitions wrap their text in a `start_capture` frame first.
 * The last tests cover the search for a frame's id, which must work even where decoding fails.
 */
#include "protocol/client_msg.h"

#include <cmath>

#include <gmock/gmock.h>

namespace korvane {
namespace {

struct Case {
  std::string frame;
  std::string outcome;  ///< The command with all its fields, or the failure.
};

// Encoding writes the fields that the frame left out too, so a comparison with the result also
// checks the defaults.
std::string outcome_of(std::string_view frame) {
  const Result<ClientMsg> command = decode_command(frame);
  return command ? encode_command(*command) : command.error();
}

// Streams the frame into a failed expectation, as the outcome alone may not tell which case it
// was.
void expect_outcomes(std::initializer_list<Case> cases) {
  for (const auto& [frame, outcome] : cases) EXPECT_EQ(outcome_of(frame), outcome) << frame;
}

// Puts the definition first in a trigger given as an array, followed by a second definition, the
// sequence and the position. The doubled braces are fmt's escape for single ones.
std::string capture_with_trigger(std::string_view definition) {
  return fmt::format(R"({{"type":"start_capture","trigger":[{},["none"],"a_or_b",1]}})", definition);
}

// In an array the name comes first and the fields follow in their declared order. In an object the
// order is free, keys may be written with escapes, and unknown keys are skipped even when
// repeated. `clear_log` has no fields, so a doubled `id` is just such an unknown key there.
TEST(Commands, AreReadFromObjectsAndArrays) {
  const std::string marker = R"({"type":"add_marker","id":7,"sample":-5})";
  expect_outcomes({
      {marker + "\n", marker},
      {R"(["add_marker",7,-5])", marker},
      {R"({"sample":-5,"x":1,"x":[{}],"ID":"","t\u0079pe":"add_marker","i\u0064":7})", marker},
      {R"({"id":1,"type":"clear_log","id":[{}]})", R"({"type":"clear_log"})"},
      {R"(["clear_log"])", R"({"type":"clear_log"})"},
  });
}

TEST(Commands, TakeDefaultsForWhatIsLeftOut) {
  expect_outcomes({
      {R"(["open_workspace"])", R"({"type":"open_workspace","device":null,"attach":null})"},
      {R"(["tile",1,1000,0.25,2,[0,65535]])",
       R"({"type":"tile","id":1,"first":1000.0,"spp":0.25,"width":2,"channels":[0,65535],"generator":false,"replay_until":null})"},
      {R"({"type":"script_details","id":1})", R"({"type":"script_details","id":1,"file_name":null,"url":null})"},
      {R"({"type":"ftdi_reset","id":1,"serial":"A","held":true})",
       R"({"type":"ftdi_reset","id":1,"serial":"A","groups":[],"held":true})"},
      {R"(["update_pattern",1,[["baud","9600"]]])",
       R"({"type":"update_pattern","id":1,"values":[{"id":"baud","value":"9600","engineering_value":null}]})"},
  });
  // An empty array and an object with only a null condition must both equal a filter that was left
  // out.
  for (const char* frame : {R"(["packet_groups",1,[]])", R"(["packet_groups",1,{"from":null}])"}) {
    EXPECT_EQ(outcome_of(frame), outcome_of(R"(["packet_groups",1])"));
  }
}

// The request is flattened into the command, so its fields follow `samples` and `sample_rate`
// directly, without a nested array.
TEST(Commands, StartCaptureHoldsItsSettingsAsOneRequest) {
  const auto start =
      std::get<cmd::StartCapture>(decode_command(R"(["start_capture",-1,5,"state",8,null,[3.3,1e300]])").value());
  EXPECT_EQ(start.samples, -1);
  // 1e300 is beyond the range of a float and becomes infinity instead of a refusal.
  EXPECT_EQ(start.request,
            (CaptureRequest{.mode = "state", .state_clock_channel = 8, .logic_levels = {3.3F, INFINITY}}));
  EXPECT_TRUE(decode_command(R"(["start_capture"])"));
  // The limit of 16 is the command's own 2 fields plus the 14 of the request; the first frame
  // gives 17 values.
  expect_outcomes({
      {R"(["start_capture",1,1,null,null,null,[],[],[],[],[],null,null,null,null,[],[],0])",
       "invalid length 17, expected 16 elements in sequence"},
      {R"({"type":"start_capture","mode":null,"mode":null})", "duplicate field `mode`"},
      {R"({"type":"start_capture","trigger":{}})", "missing field `trig_a`"},
      {R"({"type":"start_capture","industrial":[[true]]})",
       "invalid length 1, expected struct IndustrialDesc with 2 elements"},
  });
}

// Columns count from 1 and mark where the reader stood: in the doubled `type`, 28 is the closing
// quote of the second "tile". The frame with the trailing comma also has an `id` of the wrong
// type, but the text is judged before the fields, so only the comma is reported.
TEST(Commands, FailuresOfTheEnvelopeHaveAPosition) {
  expect_outcomes({
      {" ", "EOF while parsing a value at line 1 column 1"},
      {R"("tile")", R"(invalid type: string "tile", expected internally tagged enum ClientMsg at line 1 column 6)"},
      {R"({"id":1})", "missing field `type` at line 1 column 8"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"tile","type":"tile"})", "duplicate field `type` at line 1 column 28"},
      {R"({"type":19})", "invalid type: integer `19`, expected variant identifier at line 1 column 10"},
      {R"({"type":"tile","id":"x",})", "trailing comma at line 1 column 25"},
      {R"({"type":"shutdown"}{})", "trailing characters at line 1 column 20"},
  });
}

// The text after the name is broken too, yet the name's failure wins because it comes earlier, at
// column 14.
TEST(Commands, AnUnknownNameListsAllOthers) {
  const std::string failure = outcome_of(R"({"type":"Tile", broken)");
  EXPECT_THAT(failure, testing::StartsWith("unknown variant `Tile`, expected one of `open_workspace`, `probe_file`, "));
  EXPECT_THAT(failure, testing::EndsWith(", `set_device_serial`, `ftdi_reset` at line 1 column 14"));
  // One comma follows `Tile` and 94 separate the 95 names, so this number must grow by one with
  // each command added to `ClientMsg`.
  EXPECT_EQ(std::ranges::count(failure, ','), 95);
}

// Missing fields are noticed only after all given ones are read, so a wrong `device` is reported
// before the absent `id`. For a short array, the length is the index of the first required field
// without a value, not the number of values given: `ftdi_reset` gets 2, `groups` takes its
// default, and `held` at index 3 is missing. An array that is too long has a different wording
// from one that is too short.
TEST(Commands, ReportTheFirstFailureOfTheirFields) {
  expect_outcomes({
      {R"({"type":"device_capabilities"})", "missing field `id`"},
      {R"({"type":"device_capabilities","device":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"list_devices","id":1,"id":"x"})", "duplicate field `id`"},
      {R"(["list_devices"])", "invalid length 0, expected struct variant ClientMsg::ListDevices with 1 element"},
      {R"(["list_devices",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["clear_log",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["ftdi_reset",1,"X"])", "invalid length 3, expected struct variant ClientMsg::FtdiReset with 4 elements"},
      {R"(["script_details",1,"a.js"])",
       "invalid length 2, expected struct variant ClientMsg::ScriptDetails with 3 elements"},
      {R"(["export_csv","a",["hex"]])", "invalid length 3, expected struct ExportOptions with 7 elements"},
      {R"(["update_pattern",1,[["a","b"],5]])", "invalid type: integer `5`, expected struct GuiValue"},
      {R"(["update_firmware",null])", "invalid type: null, expected a boolean"},
      {R"(["delete_scripts",1,{}])", "invalid type: map, expected a sequence"},
      {R"(["tile",1,[]])", "invalid type: sequence, expected f64"},
  });
}

// Takes the outermost values of several integer types and then the first ones beyond them. The
// 64-bit limits must come back digit for digit, which a detour through a double would not allow.
TEST(Commands, CheckTheRangeOfEachInteger) {
  expect_outcomes({
      {R"(["close_workspace",18446744073709551615])",
       R"({"type":"close_workspace","workspace_id":18446744073709551615})"},
      {R"(["next_transition",4294967295,0,-9223372036854775808,-128])",
       R"({"type":"next_transition","id":4294967295,"channel":0,"from":-9223372036854775808,"dir":-128,"generator":false})"},
      {R"(["close_workspace",-1])", "invalid value: integer `-1`, expected u64"},
      {R"(["list_devices",4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {R"(["detect_baud",1,65536])", "invalid value: integer `65536`, expected u16"},
      {R"(["hex_find",1,[0,256],0])", "invalid value: integer `256`, expected u8"},
      {R"(["add_marker",1,9223372036854775808])", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["next_transition",1,0,0,128])", "invalid value: integer `128`, expected i8"},
      {R"(["next_transition",1,0,0,-129])", "invalid value: integer `-129`, expected i8"},
  });
}

// `list_devices` wants a u32, so each of these values is refused and its description shows in the
// failure. Numbers are described by value, not as they were typed: 15e-8 becomes 1.5e-7, and -0
// counts as a floating point number. In strings, control and invisible characters are escaped,
// while é, € and the apostrophe stay as they are.
TEST(Commands, DescribeTheValueThatTheyRefuse) {
  const std::pair<const char*, const char*> cases[] = {
      {"true", "boolean `true`"},
      {"-0", "floating point `-0.0`"},
      {"1.5e6", "floating point `1500000.0`"},
      {"1e16", "floating point `1e16`"},
      {"0.00015", "floating point `0.00015`"},
      {"15e-8", "floating point `1.5e-7`"},
      {R"("é€'\"\\\t\n\u0000\u001b\u007f\u200b")", R"(string "é€'\"\\\t\n\0\u{1b}\u{7f}\u{200b}")"},
  };
  for (const auto& [value, description] : cases) {
    EXPECT_EQ(outcome_of(fmt::format(R"(["list_devices",{}])", value)),
              fmt::format("invalid type: {}, expected u32", description));
  }
}

// Unlike the `kind` of a trigger definition, a mode can't be given by its index, so 2 is refused.
// With a single key, the value must be null or an empty object, as a mode carries no data.
TEST(Commands, TakeAProxyModeAsAWordOrASingleKey) {
  const std::string manual = R"({"type":"set_proxy","mode":"manual","host":"","port":0,"user":"","password":null})";
  expect_outcomes({
      {R"(["set_proxy","manual"])", manual},
      {R"(["set_proxy",{"manual":null}])", manual},
      {R"(["set_proxy",{"manual":{}}])", manual},
      {R"(["set_proxy",{"manual":1}])", "invalid type: integer `1`, expected unit"},
      {R"(["set_proxy",{}])", "invalid value: map, expected map with a single key"},
      {R"(["set_proxy",2])", "invalid type: integer `2`, expected string or map"},
      {R"(["set_proxy","Manual"])", "unknown variant `Manual`, expected one of `direct`, `system`, `manual`"},
  });
}

// `kind` may stand anywhere in the object, and may be the index of a form: 1 is `edge`, 5 is
// `ext`. Words such as "Falling" are kept as written; decoding doesn't judge them.
TEST(TriggerDefinitions, AreReadInEveryForm) {
  using Def = TriggerDefDesc;
  const std::pair<const char*, Def> cases[] = {
      {R"({"channel":3,"edge":"Falling","kind":"edge"})", {Def::Edge{3, "Falling"}}},
      {R"([1,3,"rising"])", {Def::Edge{3, "rising"}}},
      {R"({"kind":"none","channel":3})", {}},
      {R"(["logic",[1,2]])", {Def::Logic{{1, 2}}}},
      {R"({"kind":"pulse","channel":1,"polarity":"low","max_width":5})", {Def::Pulse{1, "low", {}, 5.0}}},
      {R"(["steps",[{"cells":["1","x"]}]])", {Def::Steps{{{.cells = {"1", "x"}}}}}},
      {R"({"kind":5,"edge":"rising","impedance":"50ohm"})", {Def::Ext{"rising", "50ohm"}}},
  };
  for (const auto& [text, definition] : cases) {
    const auto start = std::get<cmd::StartCapture>(decode_command(capture_with_trigger(text)).value());
    // The expected request leaves out the second definition, so `["none"]` must read as the
    // default one.
    EXPECT_EQ(start.request.trigger, (TriggerRequest{.trig_a = definition, .sequence = "a_or_b", .position = 1}))
        << text;
  }
}

// These failures arise among the fields, after the text was accepted, so none names a line or
// column. `pulse` needs all 4 values as an array, though as an object it may leave out its width
// limits.
TEST(TriggerDefinitions, FailWithoutAPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "invalid type: null, expected internally tagged enum TriggerDefDesc"},
      {"[]", "missing field `kind`"},
      {R"({"kind":0,"kind":0})", "duplicate field `kind`"},
      {"[6]", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"[-1]", "invalid type: integer `-1`, expected variant identifier"},
      {R"(["Edge"])", "unknown variant `Edge`, expected one of `none`, `edge`, `logic`, `pulse`, `steps`, `ext`"},
      {R"(["none",3])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["pulse",1,"low"])", "invalid length 2, expected struct variant TriggerDefDesc::Pulse with 4 elements"},
      {R"(["steps",[[[]]]])", "invalid length 1, expected struct TrigStepDesc with 3 elements"},
  };
  for (const auto& [text, failure] : cases) EXPECT_EQ(outcome_of(capture_with_trigger(text)), failure);
}

TEST(RequestId, IsFoundInAnyWellFormedObject) {
  EXPECT_EQ(request_id(R"({"type":"nonsense","id":4294967295})"), 4294967295U);
  // An id must be a whole number within 32 bits, written without quotes or a fraction. A command
  // given as an array has no key "id", so its id isn't found either, even though the command
  // itself would decode.
  for (const char* frame : {R"({"id":4294967296})", R"({"id":-1})", R"({"id":1.0})", R"({"id":"1"})", R"({"id":1)",
                            R"(["list_devices",1])", "{}"}) {
    EXPECT_EQ(request_id(frame), std::nullopt) << frame;
    EXPECT_EQ(request_id_in_part(frame), std::nullopt) << frame;
  }
}

// A number at the very end of the bytes is not taken, since 12 might be the start of 123; a
// following comma or space settles it. A quoted "id" inside another string, or one in a nested
// object, must not be mistaken for the frame's own.
TEST(RequestId, IsFoundInTheBeginningOfAnObjectWithoutItsEnd) {
  const std::pair<std::string_view, std::optional<RequestId>> cases[] = {
      {R"({"type":"tile","id":12,"first":)", 12},
      {R"( { "id" : 7 , "padding":"xxx)", 7},
      {R"({"type":"a\"id\"","id":3})", 3},
      {R"({"options":{"id":5},"id":6})", 6},
      {R"({"options":{"id":5})", std::nullopt},
      {R"({"type":"tile","id":12)", std::nullopt},
      {R"({"type":"tile","id")", std::nullopt},
      {R"({"type":"tile","i)", std::nullopt},
      {R"({"id":1e3})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [beginning, id] : cases) EXPECT_EQ(request_id_in_part(beginning), id) << beginning;
  EXPECT_EQ(request_id_in_part(R"({"type":"nonsense","id":4294967295})"), 4294967295U);
}

TEST(Commands, WithMillionsOfValuesAreRefusedUnderTheirId) {
  std::string frame = R"({"type":"hex_find","id":7,"from":0,"pattern":[)";
  // Adds 2097152 zeros, as many as the limit on values; the last zero and the other values take
  // the frame over it.
  for (int count = 0; count < 1 << 21; ++count) frame += "0,";
  frame += "0]}";
  // Compares only the beginning: if the frame were accepted, the outcome would be millions of
  // characters long and would flood the test's output.
  EXPECT_THAT(outcome_of(frame).substr(0, 80), testing::StartsWith("too many values at line 1 column "));
  // The id stands before the long array, so it was read before the limit was reached.
  EXPECT_EQ(request_id(frame), 7);
}

}  // namespace
}  // namespace korvane
