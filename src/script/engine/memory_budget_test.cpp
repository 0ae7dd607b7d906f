/*
 * Runs scripts that each keep 60 MB against one shared budget. The first is held inside its host
 * callback while the second runs, so that both need their share at once. Two promises set that
 * order, and a third run shows that the shares came back.
 */
#include <future>

#include <gtest/gtest.h>

#include "script/engine/engine.h"

namespace korvane::engine {
namespace {

constexpr std::uint64_t MEBIBYTE = 1 << 20;

/// Holds 60 MB, then calls `filled` while it holds them.
Result<void> hold_60_mb(MemoryBudget& budget, const std::function<void()>& filled) {
  Program program;
  program.preludes = {"globalThis.filled = host.filled;"};
  program.functions["filled"] = [&](std::span<const Value>) -> Result<Value> {
    filled();
    return Value();
  };
  program.file_name = "hold.js";
  program.text =
      "function main() { globalThis.kept = new ArrayBuffer(6e7); for (const end = Date.now() + 200; Date.now() < "
      "end;); "
      "filled(); }";
  program.entry = "main";
  // Far above 60 MB, so that the budget is what stops a run here.
  program.memory_limit = 1024 * MEBIBYTE;
  program.memory_budget = &budget;
  Halt halt;
  return run(std::move(program), halt, [] {});
}

TEST(MemoryBudget, RunsThatHoldTooMuchTogetherRunOutOfMemoryAndGiveBackTheirShare) {
  // 104,857,600 bytes: room for one array of 60,000,000, but not for two.
  MemoryBudget budget(100 * MEBIBYTE);
  std::promise<void> first_filled;
  std::promise<void> second_ended;
  auto first = std::async(std::launch::async, [&] {
    return hold_60_mb(budget, [&] {
      first_filled.set_value();
      second_ended.get_future().wait();
    });
  });
  first_filled.get_future().wait();
  const Result<void> second = hold_60_mb(budget, [] {});
  // Must come before `first.get()`, as the first run waits for it inside `filled`.
  second_ended.set_value();
  EXPECT_EQ(second, fail("out of memory"));
  EXPECT_EQ(first.get(), Result<void>());
  EXPECT_EQ(hold_60_mb(budget, [] {}), Result<void>());
}

}  // namespace
}  // namespace korvane::engine
