// No script can take the server down.
#include <future>

#include <gmock/gmock.h>

#include "core/thread.h"
#include "support/eventually.h"
#include "support/script_runs.h"
#include "support/stores.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using End = DecodeOutcome::End;

// 32 MiB, or 33,554,432 bytes.
constexpr std::uint64_t SMALL_LIMIT = 32 << 20;

DecodeOutcome decode(DecodePass& pass, std::string_view body, const ScriptLimits& limits = {}) {
  Script script = script_with(fmt::format("function on_decode_signals() {{ {} }}", body));
  script.limits = limits;
  // Some of the bodies below open files.
  script.file_access = true;
  return pass.run(script, CaptureHandle::finished({store_of({10, 20}, 100)}, 100));
}

/// Stops the script once it has got as far as `body`.
End stop_inside(const std::string& body) {
  DecodePass pass;
  auto outcome = std::async(std::launch::async, [&] { return decode(pass, "console.log('in');" + body); });
  // The first line proves that the script is running, so the stop meets it inside `body` and not
  // before its start.
  EXPECT_TRUE(eventually([&] { return !pass.lines.lock()->empty(); }));
  pass.stop = true;
  const End end = outcome.get().end;
  // Nothing may be logged after the stop, so catch and finally blocks in the script must not run
  // any more.
  EXPECT_THAT(pass.lines.copy(), ElementsAre("in"));
  return end;
}

TEST(ScriptLimits, NothingHoldsAStoppedRun) {
  // Each body holds on in its own way: by catching whatever interrupts it, by a search that
  // backtracks exponentially, by recursion that starts again while it unwinds, by promise jobs
  // that queue the next one, by a loop inside a callback or inside the getter that error reporting
  // reads, or by a list that claims 1e15 entries.
  for (const char* body : {
           "for (;;);",
           "for (;;) try { for (;;); } catch { console.log('caught'); } finally { console.log('finally'); }",
           "/(a+)+b/.test('a'.repeat(100));",
           "function deeper() { try { deeper(); } finally { deeper(); } } deeper();",
           "const again = () => { Promise.resolve().then(again); }; again();",
           "for (;;) new Promise(() => { for (;;); });",
           "throw { get message() { for (;;); } };",
           "[2, 1].sort(() => { for (;;); });",
           "for (;;) Korvane.add_item(0, 0, 0, new Proxy([], { get: (_, key) => key === 'length' ? 1e15 : '' }));",
       }) {
    EXPECT_EQ(stop_inside(body), End::stopped) << body;
  }
}

// This search takes hours, and the engine never looks up from it.
constexpr const char* ENDLESS_BUILT_IN = "'a'.repeat(2e7).lastIndexOf('a'.repeat(1e7) + 'b');";

TEST(ScriptLimitsDeathTest, ABuiltInThatCannotBeInterruptedHoldsNeitherTheRunNorTheProcess) {
  // This style runs the test in a freshly started process, which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stop_and_exit = [] {
    Script script = script_with(ENDLESS_BUILT_IN);
    // Short, so that the time limit is what ends the wait.
    script.limits.settings_time = 1s;
    std::fputs(apply_settings(script).error().c_str(), stderr);
    // Exits while the search may still be going on. The code 7 tells this exit from a crash or a
    // failed start.
    std::exit(7);
  };
  EXPECT_EXIT(stop_and_exit(), testing::ExitedWithCode(7), "the script did not finish within 1 s");
}

TEST(ScriptLimitsDeathTest, TheProcessExitsWhileScriptsRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run_and_exit = [] {
    DecodePass pass;
    start_thread("decoder", [&] {
      // Allocates in each round, so the exit may also come in the middle of memory management.
      decode(pass, "console.log('in'); for (let list = [];;) list = [list.length];");
    }).detach();
    // std::exit does not destroy local objects, so the detached thread can go on using `pass`
    // until the process is gone. If the script never starts, the function returns and the death
    // test fails.
    if (eventually([&] { return !pass.lines.lock()->empty(); })) std::exit(7);
  };
  EXPECT_EXIT(run_and_exit(), testing::ExitedWithCode(7), "");
}

TEST(ScriptLimits, EndlessRecursionIsAScriptError) {
  // The stack is used up by plain calls, by console.log and toString calling each other, by the
  // parser on a million open brackets, and by JSON.stringify. All four have to end in the same
  // message instead of a crash.
  for (const char* body : {"(function deeper() { deeper(); })();",
                           "const loop = { toString() { console.log(loop); } }; console.log(loop);",
                           "eval('('.repeat(1e6));", "JSON.stringify({ toJSON() { return [this]; } });"}) {
    DecodePass pass;
    EXPECT_THAT(decode(pass, body), FieldsAre(End::run_failed, "test.js:1: too much recursion")) << body;
  }
}

TEST(ScriptLimits, HoardingRunsOutOfMemory) {
  // Memory is held in many forms, such as linked objects, one growing array, strings, buffers,
  // maps, big integers, cursors, compiled functions and a file that never ends. Each has to count
  // towards the limit.
  for (const char* hoard : {
           "kept = { kept };",
           "kept.push(0.5);",
           "kept.push(`${kept.length}`.padEnd(1e5).toUpperCase());",
           "kept.push(new ArrayBuffer(1e6));",
           "kept.push(new Float64Array(1e4).fill(1));",
           "(kept.map_ ||= new Map()).set(kept.map_.size, 0);",
           "kept.push(1n << BigInt(5e5 + kept.length));",
           "kept.push(Korvane.cursor(0));",
           "kept.push(new Function(`return ${kept.length};`.padEnd(1e5)));",
           "kept.push(JSON.parse(`[${'{},'.repeat(4e6)}0]`));",
           "Korvane.open_file('/dev/zero', 'r').read();",
           "Korvane.add_curve(Array(1e3).fill('x'.repeat(1e6)));",
       }) {
    DecodePass pass;
    // The script catches whatever it can and tries again, so the pass ends only if running out of
    // memory cannot be caught.
    const std::string body = fmt::format("let kept = []; for (;;) try {{ {} }} catch {{}}", hoard);
    EXPECT_THAT(decode(pass, body, {.engine_bytes = SMALL_LIMIT}), FieldsAre(End::run_failed, "out of memory"))
        << hoard;
  }
}

TEST(ScriptLimits, OnlyWhatIsHeldCounts) {
  DecodePass pass;
  // 40 million bytes exceed the limit in a single allocation.
  EXPECT_THAT(decode(pass, "globalThis.kept = new ArrayBuffer(4e7);", {.engine_bytes = SMALL_LIMIT}),
              FieldsAre(End::run_failed, "out of memory"));
  EXPECT_THAT(
      decode(pass, "globalThis.kept = new ArrayBuffer(2e7); for (let n = 0; n < 300; ++n) new ArrayBuffer(1e6);",
             {.engine_bytes = SMALL_LIMIT}),
      FieldsAre(End::returned, ""));
}

TEST(ScriptLimits, EndlessOutputRunsOutOfMemory) {
  // 1 MiB for the output, while the engine's own limit stays at its default.
  const ScriptLimits limits = {.output_bytes = 1 << 20};
  // Empty texts and items without length still have to cost something, or these loops would not
  // end. The list with null is refused in each round, and repeating a refused call must come to an
  // end too.
  for (const char* output : {"Korvane.add_item(0, 0, 0, '');", "Korvane.add_item(0, 0, 0, ['', null]);",
                             "Korvane.add_packet(0, 0, 0, '', '');", "Korvane.add_byte(0, 0, 0, 0);",
                             "Korvane.add_curve('');", "(this.curve ||= Korvane.add_curve('')).add(0, 0);",
                             "(this.file ||= Korvane.open_file('/dev/null', 'w')).write('x'.repeat(999));"}) {
    DecodePass pass;
    EXPECT_THAT(decode(pass, fmt::format("for (;;) try {{ {} }} catch {{}}", output), limits),
                FieldsAre(End::run_failed, "out of memory"))
        << output;
  }
  // The level changes with each sample, so the signal cannot be kept as one long stretch.
  Script script = script_with(R"(
    function on_settings(form) { for (;;) form.add("tab", null, ""); }
    function on_build_signals() { for (let level = 0; ; level ^= 1) Korvane.signal(0).hold(level, 1); })");
  script.limits = limits;
  EXPECT_EQ(apply_settings(script).error(), "out of memory");
  EXPECT_EQ(run_builder_script(script, context_of(1e15), {}, BuilderMode::builder, false).error(), "out of memory");
}

TEST(ScriptLimits, SettingsStaySmallEnoughToCopyAndSend) {
  // Forty texts of a million characters make 40 million. A form keeps just its first refusal, but
  // the repeated calls have to run into the limit all the same.
  for (const char* call : {"form.add('info_label', null, text)", "form.refuse(text)"}) {
    Script script = script_with(fmt::format(
        "function on_settings(form) {{ const text = 'x'.repeat(1e6); for (let n = 0; n < 40; ++n) {}; }}", call));
    // Long enough that memory runs out before the time does.
    script.limits.settings_time = 60s;
    const Result<GuiOutcome> outcome = apply_settings(script);
    ASSERT_FALSE(outcome) << call;
    EXPECT_EQ(outcome.error(), "out of memory");
  }
}

TEST(ScriptLimits, AConsoleFloodIsThinnedAndEveryLineAccountedFor) {
  DecodePass pass;
  // Taken before the run, so the measured time covers all of it and the number of periods is not
  // too low.
  const auto start = Clock::now();
  decode(pass,
         "let count = 0; for (const end = Date.now() + 250; Date.now() < end || count < 999; ++count) console.log();"
         "Korvane.add_item(0, count, count, '');");
  // After 260 ms this gives 2 + 1 = 3 periods, so at most 600 lines.
  const std::size_t periods = (Clock::now() - start) / 100ms + 1;
  const std::vector<std::string> lines = pass.lines.copy();
  EXPECT_LE(lines.size(), periods * 200);
  Sample written = 0;
  // A line that was passed on is empty and counts as one. In "[warn] 51 more lines not shown", the
  // size of the literal is 7 with its terminator, which also skips the space, so the number read
  // is 51.
  for (const std::string& line : lines) written += line.empty() ? 1 : std::stoll(line.substr(sizeof "[warn]"));
  // The script stored its own count as the end of the item, so no line may be missing or counted
  // twice.
  EXPECT_EQ(written, pass.items.last_item_end());
}

TEST(ScriptLimits, ALongRegularExpressionIsLeftToFinish) {
  DecodePass pass;
  // Twenty-three letters can be split in 2^22 ways, about four million, which takes a while but
  // ends. The checks that interrupt a stopped run must not break it off.
  EXPECT_THAT(decode(pass, "/(a+)+b/.test('a'.repeat(23));"), FieldsAre(End::returned, ""));
}

TEST(ScriptLimits, ReplacedBuiltInsDoNotReachTheApi) {
  DecodePass pass;
  // The script keeps the Reflect functions first, since Reflect is among its victims. It then
  // replaces global names and turns the properties of the built-ins into accessors that throw, as
  // well as indexes 0 to 8 on the prototype of plain objects. API code that looked one of them up
  // while running would throw "reached". The loops count by index, because array iterators are
  // broken along the way.
  const DecodeOutcome outcome = decode(pass, R"(
    const { ownKeys, defineProperty, getPrototypeOf } = Reflect;
    const typed = getPrototypeOf(Float64Array);
    const victims = [Math, Number, Array, Array.prototype, Map.prototype, String.prototype, Function.prototype, typed,
                     typed.prototype, getPrototypeOf([].values()), Object, Reflect];
    for (const name of ["Float64Array", "Map", "String", "Error", "Math"]) globalThis[name] = null;
    const trap = { __proto__: null, get() { throw "reached"; }, set() { throw "reached"; } };
    for (let n = 0; n < victims.length; ++n) {
      const keys = ownKeys(victims[n]);
      for (let k = 0; k < keys.length; ++k) defineProperty(victims[n], keys[k], trap);
    }
    for (let index = 0; index < 9; ++index) defineProperty(getPrototypeOf({}), index, trap);

    const cursor = Korvane.cursor(0);
    while (cursor.next_edge()) Korvane.add_item(0, cursor.sample, 99.5, ["edge"], { sample_points: [[1, 1]] });
    console.log(cursor.seek(15), ownKeys(cursor).length);)");
  EXPECT_THAT(outcome, FieldsAre(End::returned, ""));
  // Sample 15 lies between the edges at 10 and 20, where the level is 1. The cursor shows no
  // properties of its own.
  EXPECT_THAT(pass.lines.copy(), ElementsAre("1 0"));
  EXPECT_EQ(pass.items.item_count(), 2);
}

TEST(ScriptLimits, OutputMadeInsideAnotherCallStaysApart) {
  DecodePass pass;
  // Reading the second text runs a getter that adds 3000 items while the outer item is half read.
  // Their rows and texts must not mix with those of the outer one.
  decode(pass, R"(
    const contents = ["outer", ""];
    Object.defineProperty(contents, 1, { get() {
      for (let n = 0; n < 3000; ++n) Korvane.add_item(0, 1, 1, ["inner", "in"]);
      return "out";
    } });
    Korvane.add_item(0, 0, 0, contents);)");
  const auto output = pass.items.output();
  const ItemList items = output->items();
  ASSERT_EQ(items.size(), 3001);
  // The outer item starts at 0 and the inner ones at 1, so it comes first although it was
  // completed last.
  EXPECT_EQ(output->text(output->contents(items[0])[0]), "outer");
  EXPECT_EQ(output->text(output->contents(items[0])[1]), "out");
}

}  // namespace
}  // namespace korvane
