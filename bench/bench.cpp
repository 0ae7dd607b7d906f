/*
 * Keeps the benchmarks by name and runs the chosen ones, or all of them, one after another in
 * forked children. The functions register themselves through static initialisers before main
 * starts. A child prints its own rows and hands back only an exit status, which is 0 if the run
 * succeeded and no row missed its target. The parent gathers the names that fell short and exits
 * with 1 if there are some, or with 2, before running anything, if a name is unknown.
 */
#include "bench.h"

#include <map>
#include <vector>

#include <fmt/ranges.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "core/panic.h"

namespace korvane::bench {
namespace {

// Set in a child's own copy of the memory, so the parent's stays false and each child starts from
// false.
bool missed_a_target = false;

// A static inside a function, because other files register during static initialisation, in no
// fixed order between files: the map is built at the first call, whichever that is.
std::map<std::string_view, void (*)()>& benchmarks() {
  static std::map<std::string_view, void (*)()> all;
  return all;
}

void print_row(std::string_view what, std::string_view figure, std::string_view target, std::string_view verdict,
               std::string_view reference) {
  fmt::print("{:<62} {:>16} {:>18}  {:<7} {}\n", what, figure, target, verdict, reference);
  // A child leaves through _exit, which does not flush, so buffered rows would be lost. Text still
  // buffered at a fork would also be copied into the child.
  std::fflush(stdout);
}

void report(std::string_view what, double figure, std::string_view relation, double target, std::string_view unit,
            bool met, std::string_view reference) {
  missed_a_target |= !met;
  print_row(fmt::format("  {}", what), fmt::format("{:.4g} {}", figure, unit),
            fmt::format("{} {:.4g} {}", relation, target, unit), met ? "ok" : "MISSED", reference);
}

bool run_in_own_process(std::string_view name, void (*run)()) {
  print_row(name, "", "", "", "");
  const pid_t child = fork();
  if (child == 0) _exit(run_guarded(run) && !missed_a_target ? 0 : 1);
  int status = 0;
  // A failed fork counts as a failure, and so does a child killed by a signal, whose status is not
  // 0 either.
  return child > 0 && waitpid(child, &status, 0) == child && status == 0;
}

}  // namespace

void at_least(std::string_view what, double figure, double target, std::string_view unit, std::string_view reference) {
  report(what, figure, ">=", target, unit, figure >= target, reference);
}

void at_most(std::string_view what, double figure, double target, std::string_view unit, std::string_view reference) {
  report(what, figure, "<=", target, unit, figure <= target, reference);
}

void require(bool holds, std::string_view what) {
  if (holds) return;
  print_row(fmt::format("  expected {}", what), "", "", "FAILED", "");
  panic(fmt::format("expected: {}", what));
}

double memory_bytes(std::string_view field) {
  // By the process's number: the name "self" is a link of the process file system, which files are not read through.
  const std::string status = read_file(fmt::format("/proc/{}/status", getpid())).value();
  return std::stod(status.substr(status.find(field) + field.size() + 1)) * 1024;
}

// A name that is already there keeps its first function, and the result is false.
bool add_benchmark(std::string_view name, void (*run)()) { return benchmarks().emplace(name, run).second; }

}  // namespace korvane::bench

int main(int argc, char** argv) {
  using namespace korvane::bench;
  std::vector<std::string_view> all;
  for (const auto& [name, run] : benchmarks()) all.push_back(name);
  const auto chosen = argc > 1 ? std::vector<std::string_view>(argv + 1, argv + argc) : all;
  for (const auto name : chosen) {
    if (benchmarks().contains(name)) continue;
    fmt::print(stderr, "no benchmark is called {}; there are: {}\n", name, fmt::join(all, " "));
    return 2;
  }

  print_row("", "figure", "target", "", "compared with");
  std::vector<std::string_view> short_of_target;
  for (const auto name : chosen) {
    if (!run_in_own_process(name, benchmarks().at(name))) short_of_target.push_back(name);
  }
  if (!short_of_target.empty()) fmt::print("\nFailed or short of a target: {}\n", fmt::join(short_of_target, " "));
  return short_of_target.empty() ? 0 : 1;
}
