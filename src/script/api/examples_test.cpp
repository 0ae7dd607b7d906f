// The decoders of examples/scripts.
#include <gmock/gmock.h>

#include "core/files.h"
#include "support/decoding.h"
#include "support/script_runs.h"
#include "support/stores.h"

namespace korvane {
namespace {

using testing::StartsWith;

Script example(const std::string& file_name) {
  return script_with(read_file(examples_dir() / "scripts" / file_name).value());
}

// Applies the values as a client would and expects no refusal, then decodes with the resulting
// settings.
void decode(DecodePass& pass, const Script& script, const std::vector<GuiValue>& values, const CaptureHandle& capture) {
  const GuiOutcome settings = apply_settings(script, values).value();
  EXPECT_EQ(settings.verdict, "");
  EXPECT_EQ(pass.run(script, capture, settings.gui).error, "");
}

TEST(ExampleScripts, DecodeTheirOwnDemoSignals) {
  // Added to each case. A script takes the ids it asks for and the others stay unused, so one list
  // serves both protocols.
  const std::vector<GuiValue> lines = {{"line", "1"}, {"clock", "1"}, {"data", "2"}, {"select", "3"}};
  const struct {
    const char* file_name;
    std::vector<GuiValue> values;
    const char* bytes;
  } cases[] = {{"uart.js", {}, "Hello from Korvane!\nHello"},
               {"uart.js", {{"short_by", "7 bits"}, {"parity", "Odd"}, {"inverted", "true"}}, "Hello from Korvane!\nH"},
               {"spi.js", {}, "\x9F\xEF\x40\x18\x9F"},
               {"spi.js", {{"mode", "1"}, {"lsb_first", "true"}}, "\x9F\xEF\x40\x18\x9F"},
               {"spi.js", {{"mode", "2"}}, "\x9F\xEF\x40\x18\x9F"},
               {"spi.js", {{"mode", "3"}}, "\x9F\xEF\x40\x18\x9F"}};
  // Each case is copied, because the common values are appended to it.
  for (auto [file_name, values, bytes] : cases) {
    values.insert(values.end(), lines.begin(), lines.end());
    const Script script = example(file_name);
    const ScriptContext context = context_of(20'000);
    // The same values go into building the signal and into decoding it, so the decoder has to read
    // back what the script itself drew in that mode.
    const auto built =
        run_builder_script(script, context, apply_settings(script, values)->gui, BuilderMode::demo, false);
    DecodePass pass;
    decode(pass, script, values, capture_of(built.value(), context));
    // The signal may go on after the expected bytes.
    EXPECT_THAT(decoded_bytes(pass.items), StartsWith(bytes)) << file_name;
  }
}

TEST(ExampleScripts, UartMarksFaultyFramesAndSkipsGlitches) {
  // Ten samples a bit: a glitch, 0x01 with even parity, 0x01 with odd, a break, and a frame that is cut short.
  const std::vector<Sample> edges = {10, 12, 100, 110, 120, 190, 300, 310, 320, 400, 500, 700, 950};
  DecodePass pass;
  decode(pass, example("uart.js"), {{"line", "0"}, {"baud", "100000"}, {"parity", "Even"}},
         CaptureHandle::finished({store_of(edges, 1000, true)}, 1000));
  const auto output = pass.items.output();
  std::vector<std::string_view> texts;
  for (const DecItem& item : output->items().items_in_range(0, 1000, 0)) {
    texts.push_back(output->text(output->first_content(item)));
  }
  // A frame has 11 bits: start, eight data bits, parity and stop. The dip from 10 to 12 is too
  // short for a start bit. The frame at 100 has its parity bit high from 190, which makes two
  // ones; the frame at 300 stays low until 400, which leaves one, an odd number. The break from
  // 500 to 700 is still low where the stop bit belongs and gives a single item. The last frame
  // would need samples up to 1060 and is dropped.
  EXPECT_THAT(texts, testing::ElementsAre("0x01", "Parity error: 0x01", "Framing error: 0x00"));
}

}  // namespace
}  // namespace korvane
