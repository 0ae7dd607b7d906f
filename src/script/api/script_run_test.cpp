/*
 * Runs small scripts from start to end and checks what comes out: console lines, the failure's
 * text, an exception or files on disk. Most go through `apply_settings`, so their code runs at the
 * top level or in `on_settings`. One test builds a `ScriptRun` by hand, because it needs a
 * function of its own that throws.
 */
#include "script/api/script_run.h"

#include <gmock/gmock.h>

#include "core/files.h"
#include "script/file_access.h"
#include "support/script_runs.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

using testing::ElementsAre;

// A failed run becomes a single line with its reason, so a mismatch shows why the script failed.
std::vector<std::string> logs_of(const Script& script) {
  const Result<GuiOutcome> outcome = apply_settings(script);
  return outcome ? outcome->logs : std::vector{"failed: " + outcome.error()};
}

TEST(ScriptRun, TellsTheScriptOfItsWorkspaceAndNothingOfEarlierRuns) {
  const Script script = script_with(R"(
    const { api_version, device_name, channel_names, channel_count, sample_rate, samples } = Korvane;
    console.log(api_version, device_name, channel_names, channel_count, sample_rate, samples);
    console.warn("mine" in Korvane, "cursor" in Korvane, typeof left_behind, typeof host, typeof WebAssembly);
    Korvane.mine = globalThis.left_behind = "é\ud800";
    console.error(Korvane.mine, `${Korvane}`, Symbol("s"));)");
  // The second pass is the one that proves the isolation: `mine` and `left_behind` were set by the
  // first and must be gone.
  for (int run = 0; run < 2; ++run) {
    EXPECT_THAT(logs_of(script),
                ElementsAre("3.1.0 Demo A,B,C,D 4 1000000 0", "[warn] false true undefined undefined undefined",
                            "[error] é\uFFFD [object Object] Symbol(s)"));
  }
}

TEST(ScriptRun, FailsWithTheScriptsOwnLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"\n\nlet = = 1;", "3: expected expression, got '='"},
      {"\nthrow 'plain';", "2: plain"},
      {"function on_settings() {\n[1].map(() =>\nnothing);\n}", "3: nothing is not defined"},
      {"const on_settings = async () => {\nawait 1;\nthrow new Error('later');\n};", "3: later"},
      {"\neval('\\n\\n\\nthrow new RangeError(`inner`)');", "2: inner"},
      {"\nthrow { toString() { throw 1; } };", "2: uncaught exception"},
      {"\nKorvane.nothing;", "2: [error] Korvane.nothing is not part of script API 3.1.0"},
      {"\nKorvane.cursor(0);", "2: [error] Korvane.cursor is not available during settings"},
      {"\nKorvane.builder_add_step(1, 1);", "2: [error] Korvane.builder_add_step is not available during settings"}};
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(apply_settings(script_with(text)).error(), std::string("test.js:") + error);
  }
}

TEST(ScriptRun, KeepsTwoHundredConsoleLines) {
  const std::pair<int, const char*> cases[] = {{200, "200"}, {201, "[warn] 2 more lines not shown"}};
  for (const auto& [lines, last] : cases) {
    // The size is asserted before the indexing, which would otherwise read past the end of a
    // shorter list.
    const auto logs = logs_of(script_with(fmt::format("for (let n = 1; n <= {}; ++n) console.log(n);", lines)));
    ASSERT_EQ(logs.size(), 200);
    EXPECT_EQ(logs[198], "199");
    EXPECT_EQ(logs[199], last);
  }
  EXPECT_THAT(logs_of(script_with("console.log('x'.repeat(1e7))")), ElementsAre(std::string(16384, 'x') + "…"));
}

// The script catches all it can and loops for ever, and `should_stop` never says yes. So the test
// ends only if the exception passes the script by and leaves `execute`. The entry "none" need not
// exist, since the top level never finishes.
TEST(ScriptRun, PassesOnAPanicOfItsFunctions) {
  const Script script = script_with("for (;;) try { Korvane.broken(); } catch {}");
  const ScriptContext context = context_of();
  std::vector<std::string> logs;
  ScriptRun run(script, context, {"testing", "none"}, console_into(logs));
  run.expose("broken", [](const Arguments&) -> engine::Value { throw std::logic_error("broken"); });
  EXPECT_THROW(std::ignore = run.execute([] { return false; }), std::logic_error);
}

// "é" is the bytes 195 and 169, and the subarray leaves out the 1, so the file holds 195, 169, 0,
// 255. The appending file is not closed before the others read, so its write must show at once. A
// second `read` finds nothing left, and as text the stray 255 becomes U+FFFD. Only the limit on
// open files ends the last loop.
TEST(ScriptFiles, ReadAndWriteFromTheScriptsFolder) {
  const TempDir folder;
  Script script = script_with(R"(
    const file = Korvane.open_file("data.bin", "w");
    file.write("é");
    file.close();
    Korvane.open_file("data.bin", "a").write(new Uint8Array([1, 0, 255]).subarray(1));
    const again = Korvane.open_file("data.bin", "r");
    console.log(again.read(), again.read().length, escape(Korvane.open_file("data.bin", "r").read_text()));
    for (const mistake of [() => file.write(""), () => again.write(""), () => Korvane.open_file("data.bin", "rw"),
                           () => Korvane.open_file("missing", "r"), () => { for (;;) Korvane.open_file("x", "w"); }]) {
      try { mistake(); } catch (error) { console.log(error.message.slice("[error] Korvane.".length)); }
    })");
  script.folder = folder.path();
  script.file_access = true;
  EXPECT_THAT(
      logs_of(script),
      ElementsAre("195,169,0,255 0 %E9%00%uFFFD", "file.write: the file is closed",
                  "file.write: the file is not open for writing", R"(open_file: the mode must be "r", "w" or "a")",
                  testing::StartsWith("open_file: cannot open missing: "), "open_file: 64 files are open already"));
  // The length is given because the text holds a zero byte, at which it would otherwise end.
  EXPECT_EQ(read_file(folder / "data.bin"), std::string("é\0\xFF", 4));
}

TEST(ScriptFiles, NeedAGrantAndAskForItOncePerRun) {
  // Static, so that the hook, which captures nothing, can reach it and it outlives the test.
  static std::vector<std::string> requests;
  set_file_access_hook([](const std::string& name, const std::string& path) { requests.push_back(name + " " + path); });
  const TempDir folder;
  Script script = script_with("try { Korvane.open_file('a', 'w'); } catch {}\nKorvane.open_file('b', 'w');");
  script.folder = folder.path();
  EXPECT_EQ(apply_settings(script).error(), "test.js:2: [error] Korvane.open_file: this script has no file access");
  EXPECT_THAT(requests, ElementsAre("test.js a"));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace korvane
