// The JavaScript engine as the rest of the server sees it. Only this folder knows which engine that is.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "core/budget.h"
#include "core/locked.h"
#include "core/result.h"
#include "script/engine/value.h"

namespace korvane::engine {

inline constexpr std::string_view OUT_OF_MEMORY = "out of memory";

/// Native code that JavaScript can call. Its failure is thrown as an `Error` with that message.
using HostFunction = std::function<Result<Value>(std::span<const Value> arguments)>;

/// Ends a run in a way that the script cannot catch. Any thread may use it.
class Halt {
 public:
  /// The first reason given becomes the run's failure.
  void raise(std::string_view reason);

  bool raised() const { return raised_; }
  std::string reason() const { return reason_.copy(); }

 private:
  std::atomic<bool> raised_ = false;
  Locked<std::string> reason_;
};

/// What the runs that share it may hold together, on top of each run's own limit, in bytes.
class MemoryBudget : public Budget {
 public:
  using Budget::Budget;

  /// Half of the machine's physical memory, read the first time, for all the runs of the process.
  static MemoryBudget& of_process();
};

/// All that one run executes. The engine may keep it for a while after the run has returned, but then calls nothing.
struct Program {
  /// Bodies of strict functions of `(host, api)`, called in order before the script, which can reach neither. `host`
  /// holds the `functions` and `shared`. `api` starts empty, and `api.argument` is what the entry function gets.
  std::vector<std::string_view> preludes;
  std::map<std::string, HostFunction> functions;
  /// The memory of the `Float64Array` `host.shared`, if any. Its size must not change.
  std::shared_ptr<std::vector<double>> shared;

  std::string file_name;
  std::string text;
  std::string entry;
  bool entry_is_optional = false;

  std::uint64_t memory_limit = 0;
  /// Passing it fails the run as its own limit does.
  MemoryBudget* memory_budget = &MemoryBudget::of_process();

  /// Called just before the entry function.
  std::function<void()> on_entry = [] {};
  /// Called every few milliseconds while JavaScript runs, wherever it is.
  std::function<void()> on_tick = [] {};
};

/// Executes the program in a fresh global object, on a thread of its own where the program's callbacks are called.
/// Meanwhile this thread calls `watch` every few milliseconds. An uncaught error fails with "file:line: message".
///
/// Returns soon after `halt` is raised, whatever the script does; a host function that waits must look at it. After
/// such a return `shared` is not to be touched. A panic of a callback goes on from here.
Result<void> run(Program program, Halt& halt, const std::function<void()>& watch);

}  // namespace korvane::engine
