// What all kinds of run have in common. A kind of run makes a `ScriptRun`, adds its functions, and executes it.
//
// A new function of `Korvane` is a name in `KORVANE_FUNCTIONS` and a call of `expose`. Only one that scripts call
// millions of times, or that takes or returns objects with methods, needs a prelude.
#pragma once

#include <functional>

#include "script/api/arguments.h"
#include "script/api/console.h"
#include "script/engine/engine.h"
#include "script/gui_desc.h"
#include "script/script.h"

namespace korvane {

inline constexpr std::string_view SCRIPT_STOPPED = "the script was stopped";

struct RunKind {
  std::string_view name;  ///< As in "not available during decoding".
  std::string_view entry;
  bool entry_is_optional = false;
};

/// Its failure is the reason in "[error] Korvane.name: reason", which the script can catch.
using ApiFunction = std::function<Result<engine::Value>(const Arguments&)>;

/// One run of one script. Its functions and callbacks are called one at a time on the script's own thread, while the
/// thread that made the run waits in `execute`. They should capture only references.
class ScriptRun {
 public:
  ScriptRun(const Script& script, const ScriptContext& context, RunKind kind, ScriptConsole console);
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  /// Makes `function` the script's `Korvane.name`.
  void expose(const std::string& name, ApiFunction function);
  /// Makes `function` the preludes' `host[name]`, which the script cannot reach.
  void define(const std::string& name, ApiFunction function);
  void add_prelude(std::string_view body) { program_.preludes.push_back(body); }
  /// Memory for the preludes to use as `host.shared`.
  void share(std::shared_ptr<std::vector<double>> numbers) { program_.shared = std::move(numbers); }

  /// Has the entry function called with the description's values.
  void pass_settings(const GuiDesc& gui);

  void on_entry(std::function<void()> callback) { program_.on_entry = std::move(callback); }
  /// `callback` is called every few milliseconds while the script computes.
  void on_tick(std::function<void()> callback) { program_.on_tick = std::move(callback); }

  /// Runs the script, once. This thread asks `should_stop` every few milliseconds.
  Result<void> execute(const std::function<bool()>& should_stop);

  /// Ends the run with this failure as soon as the function or callback returns. Any thread may call it.
  void halt(std::string_view reason) { halt_.raise(reason); }
  /// A function that waits or works for long must give up once this is true.
  bool halted() const { return halt_.raised(); }

  /// Counts towards the limit on output. False, with the run halted, beyond it.
  bool count_output(std::uint64_t bytes);

  const Script& script() const { return script_; }
  ScriptConsole& console() { return console_; }

 private:
  engine::Value describe(const ScriptContext& context) const;

  const Script& script_;
  const RunKind kind_;
  ScriptConsole console_;
  engine::Program program_;
  engine::Halt halt_;
  engine::List exposed_;
  engine::Value settings_;
  std::uint64_t output_bytes_ = 0;
};

/// A console that keeps the run's first lines in `lines`.
ScriptConsole console_into(std::vector<std::string>& lines);

engine::Value to_script_value(const TypedValue& value);

}  // namespace korvane
