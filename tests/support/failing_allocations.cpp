#include "support/failing_allocations.h"

#include "core/files.h"
#include "core/panic.h"
#include "core/platform/process.h"

namespace korvane {

FailingAllocations::FailingAllocations(Path trigger) : trigger_(std::move(trigger)) {}

Environment FailingAllocations::environment(std::string_view thread) const {
  // An address sanitizer would otherwise refuse to run behind a library that is loaded before its own.
  const std::string sanitizer = env_string("ASAN_OPTIONS").value_or("");
  return {{"LD_PRELOAD", ALLOCATIONS_LIBRARY},
          {"KORVANE_FAILING_THREAD", std::string(thread)},
          {"KORVANE_FAILING_ALLOCATIONS", trigger_},
          {"ASAN_OPTIONS", sanitizer + (sanitizer.empty() ? "" : ":") + "verify_asan_link_order=0"}};
}

void FailingAllocations::arm(int count) const {
  // Written whole before it is there, so that the server never reads a part of it.
  const Result<void> written = replace_file(trigger_, std::to_string(count));
  if (!written) panic(written.error());
}

bool FailingAllocations::have_failed() const { return !fs::exists(trigger_); }

}  // namespace korvane
