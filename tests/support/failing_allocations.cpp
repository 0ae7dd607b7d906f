#include "support/failing_allocations.h"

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

bool FailingAllocations::have_failed() const { return !fs::exists(trigger_); }

}  // namespace korvane
