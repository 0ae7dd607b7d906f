/*
 * Controls, through files, which memory allocations fail in a server. Both classes work alike:
 * environment() preloads a library and names the file, the server is started with that, and arm()
 * writes the file. The trigger of FailingAllocations disappears when it is taken, while the record
 * of NthAllocation stays and carries the target one way and the counts the other.
 */
#include "support/failing_allocations.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/files.h"
#include "core/panic.h"

namespace korvane {

FailingAllocations::FailingAllocations(Path trigger) : trigger_(std::move(trigger)) {}

Environment FailingAllocations::environment(std::string_view thread) const {
  Environment environment = preloading(ALLOCATIONS_LIBRARY);
  environment.insert({{"KORVANE_FAILING_THREAD", std::string(thread)}, {"KORVANE_FAILING_ALLOCATIONS", trigger_}});
  return environment;
}

void FailingAllocations::arm(int count) const {
  // Written whole before it is there, so that the server never reads a part of it.
  const Result<void> written = replace_file(trigger_, std::to_string(count));
  if (!written) panic(written.error());
}

void FailingAllocations::arm_runs(std::initializer_list<int> runs) const {
  std::string text;
  // The runs {2, 3} are written as "2 3 ": two allocations fail, then three pass.
  for (const int run : runs) text += fmt::format("{} ", run);
  const Result<void> written = replace_file(trigger_, text);
  if (!written) panic(written.error());
}

// Also true before anything is armed, as there is no file then either, so ask only after arm() or
// arm_runs().
bool FailingAllocations::have_failed() const { return !fs::exists(trigger_); }

NthAllocation::NthAllocation(Path record) : record_(std::move(record)) {}

Environment NthAllocation::environment(std::string_view threads) const {
  Environment environment = preloading(ALLOCATIONS_LIBRARY);
  environment.insert({{"KORVANE_FAILING_THREAD", std::string(threads)}, {"KORVANE_ALLOCATION_SWEEP", record_}});
  return environment;
}

void NthAllocation::arm(std::int64_t target) const {
  // The record is written as its bytes in memory, so the server's side must be built with the same
  // layout of SweepRecord.
  const SweepRecord record{.target = target};
  // Whole before it is there, as the server maps it once it is.
  const Result<void> written =
      replace_file(record_, std::string_view(reinterpret_cast<const char*>(&record), sizeof(record)));
  if (!written) panic(written.error());
}

void NthAllocation::disarm() const {
  // Into the file that the server maps, not a new one.
  const int file = open(record_.c_str(), O_WRONLY | O_CLOEXEC);
  // Without a record nothing was armed, so there is nothing to stop.
  if (file < 0) return;
  constexpr std::int64_t NONE = 0;
  // Overwrites the target alone, so the counts that the server keeps in the same record are not
  // disturbed.
  const bool written = pwrite(file, &NONE, sizeof(NONE), offsetof(SweepRecord, target)) == sizeof(NONE);
  close(file);
  if (!written) panic("the sweep's record could not be written");
}

SweepRecord NthAllocation::read() const {
  SweepRecord record;
  const Result<std::string> content = read_file(record_);
  // A file that is absent or of another size leaves the record at its defaults. The bytes are
  // copied because the text's buffer need not be aligned for a SweepRecord.
  if (content && content->size() == sizeof(record)) std::memcpy(&record, content->data(), sizeof(record));
  return record;
}

}  // namespace korvane
