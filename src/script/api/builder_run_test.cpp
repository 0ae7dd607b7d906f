/*
 * Runs short scripts through run_builder_script and checks the resulting stores, log lines and
 * error texts, which covers the script prelude together with the native side.
 */
#include "script/api/builder_run.h"

#include <gmock/gmock.h>

#include "support/script_runs.h"
#include "support/stores.h"

namespace korvane {
namespace {

using testing::ElementsAre;

Result<BuilderOutput> build(std::string_view body, std::uint64_t samples = 100, const GuiDesc& gui = {}) {
  const Script script = script_with(fmt::format("function on_build_signals(settings) {{ {} }}", body));
  return run_builder_script(script, context_of(samples), gui, BuilderMode::builder, false);
}

TEST(BuilderRun, TurnsHeldLevelsIntoChanges) {
  // Holds of the same level merge, so 10 and 5 samples of high end at 15. Pulses from 0 to 0.5 and
  // from 10 to 10.25 begin and end within one sample and vanish. A hold past the end is cut at
  // 100, and what follows it has no effect.
  const std::pair<const char*, LevelChanges> cases[] = {
      {"", {{0, false}}},
      {"s.hold(1, 0)", {{0, false}}},
      {"s.hold(1, 10); s.hold(1, 5); s.hold(0, 1)", {{0, true}, {15, false}}},
      {"s.hold(1, 0.5); s.hold(0, 9.5); s.hold(1, 0.25); s.hold(0, 5)", {{0, false}}},
      {"s.hold(0, 99); s.hold(1, 1e300); s.hold(0, 1)", {{0, false}, {99, true}}}};
  for (const auto& [body, changes] : cases) {
    const auto output = build(std::string("const s = Korvane.signal(1);") + body).value();
    // Only channel 1 was asked for, so channel 0 is null.
    ASSERT_THAT(output.signals, ElementsAre(nullptr, testing::NotNull())) << body;
    EXPECT_EQ(transitions_of(output.signals[1]), changes) << body;
    EXPECT_EQ(output.signals[1]->snapshot()->end_sample, 100) << body;
  }
}

TEST(BuilderRun, FractionsDoNotDrift) {
  const auto output = build(R"(
    const signal = Korvane.signal(65535);
    let level = 0;
    while (signal.hold(level, 8.68)) level ^= 1;
    console.log(signal.length, signal === Korvane.signal(65535), signal.hold(0, 0));)",
                            868'000)
                          .value();
  EXPECT_THAT(output.logs, ElementsAre("868000 true false"));
  const LevelChanges changes = transitions_of(output.signals.at(65535));
  ASSERT_EQ(changes.size(), 100'000);
  // Bit 3 starts at 26.04 and so at sample 26; dropping the fraction of every bit would put it at
  // 24.
  for (Sample bit = 0; bit < 100'000; ++bit) ASSERT_EQ(changes[bit], LevelChange(bit * 868 / 100, bit % 2 == 1));
}

TEST(BuilderRun, GetsFrozenTypedSettings) {
  // An unset channel of -1 arrives as 0, the separator leaves no entry, `__proto__` is an ordinary
  // key, and the first of two equal ids wins.
  const GuiDesc gui = {{{.id = "line", .kind = GuiKind::ch_selector, .value = "-1"},
                        {.kind = GuiKind::separator},
                        {.id = "__proto__", .kind = GuiKind::text_input, .value = "x"},
                        {.id = "on", .kind = GuiKind::checkbox, .value = "1"},
                        {.id = "on", .kind = GuiKind::checkbox, .value = "0"}}};
  EXPECT_THAT(build("console.log(JSON.stringify(settings), Object.isFrozen(settings))", 1, gui)->logs,
              ElementsAre(R"({"line":0,"__proto__":"x","on":true} true)"));
}

TEST(BuilderRun, NamesTheMistake) {
  const std::pair<const char*, const char*> cases[] = {
      {"Korvane.signal(65536)", "signal: the channel must be a whole number from 0 to 65535"},
      {"Korvane.signal(0).hold(2, 1)", "signal.hold: the level must be 0 or 1"},
      {"Korvane.signal(0).hold(1, NaN)", "signal.hold: the samples must be a finite number, 0 or more"},
      {"Korvane.add_item()", "add_item is not available during signal building"}};
  for (const auto& [body, text] : cases) {
    EXPECT_EQ(build(body).error(), std::string("test.js:1: [error] Korvane.") + text);
  }
  // In demo mode the other function is looked up, and the error names it.
  EXPECT_EQ(run_builder_script(script_with(""), context_of(1), {}, BuilderMode::demo, false).error(),
            "test.js:1: on_build_demo_signals is not defined");
}

}  // namespace
}  // namespace korvane
