// The script engine by itself: what a run costs, and how soon a run can be stopped.
#include <future>
#include <thread>

#include "bench.h"
#include "support/script_runs.h"

namespace korvane::bench {
namespace {

void time_settings_runs() {
  const Script script = script_with(R"(function on_settings(form) { form.add("ch_selector", "line", "Line"); })");
  const auto run = [&] { require(apply_settings(script).has_value(), "a settings run"); };
  at_most("the first settings run, which starts the engine", seconds(run) * 1e3, 100, "ms");
  at_most("a later settings run", seconds(run, 20) * 1e3, 5, "ms");
}

void time_stopping(std::string_view what, std::string_view body) {
  const Script script = script_with(std::string(body));
  std::atomic<bool> stop = false;
  auto run = std::async([&] { return run_builder_script(script, context_of(), {}, BuilderMode::builder, stop); });
  std::this_thread::sleep_for(300ms);
  const auto stop_and_wait = [&] {
    stop = true;
    require(run.get().error() == "the script was stopped", "a run that was still going");
  };
  at_most(fmt::format("stopping {}", what), seconds(stop_and_wait) * 1e3, 100, "ms");
}

KORVANE_BENCH(scripts) {
  time_settings_runs();
  time_stopping("an endless loop", "for (;;) try { for (;;); } catch {}");
  time_stopping("a runaway regular expression", "/(a+)+b/.test('a'.repeat(100));");
  time_stopping("a built-in that cannot be interrupted", "'a'.repeat(2e7).lastIndexOf('a'.repeat(1e7) + 'b');");
}

}  // namespace
}  // namespace korvane::bench
