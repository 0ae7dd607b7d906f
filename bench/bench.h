// The benchmarks' harness. Each benchmark runs in a process of its own, so that its memory figures are its own, and
// adds rows to one table: a figure, its target, and what it is compared with.
#pragma once

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/clock.h"

namespace korvane::bench {

/// A row whose figure should reach `target`. `reference` is the peer's or the bare limit's figure from this run.
void at_least(std::string_view what, double figure, double target, std::string_view unit,
              std::string_view reference = "");
/// A row whose figure should stay within `target`.
void at_most(std::string_view what, double figure, double target, std::string_view unit,
             std::string_view reference = "");

/// Ends the benchmark as failed unless `holds`: a fast wrong answer counts for nothing.
void require(bool holds, std::string_view what);

/// The seconds that `work` takes: the best of `runs`.
double seconds(auto&& work, int runs = 1) {
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

/// A memory figure of this process in bytes: "VmRSS" for what is resident now, "VmHWM" for the most that ever was.
double memory_bytes(std::string_view field = "VmRSS");

/// Keeps the optimiser from dropping the computation of `value`.
void keep(const auto& value) { asm volatile("" : : "g"(&value) : "memory"); }

bool add_benchmark(std::string_view name, void (*run)());

}  // namespace korvane::bench

/// Defines the benchmark that `./dev bench name` runs.
#define KORVANE_BENCH(name)                                                                               \
  static void bench_##name();                                                                             \
  [[maybe_unused]] static const bool name##_added = ::korvane::bench::add_benchmark(#name, bench_##name); \
  static void bench_##name()
