/*
 * Checks `parallel_for` with no job, one and many, and with a job that panics.
 */
#include "core/parallel.h"

#include <gmock/gmock.h>

#include "core/panic.h"

namespace korvane {
namespace {

TEST(ParallelFor, RunsEveryJobOnce) {
  for (const std::size_t count : {0, 1, 1000}) {
    std::vector<int> runs(count);
    // Each job has an element of its own, so the threads need no lock.
    parallel_for(count, [&](std::size_t index) { ++runs.at(index); });
    EXPECT_THAT(runs, testing::Each(1));
  }
}

TEST(ParallelFor, HandsAPanicToTheCaller) {
  const auto job = [](std::size_t index) {
    if (index == 77) panic("broken");
  };
  EXPECT_THROW(parallel_for(100, job), Panic);
}

}  // namespace
}  // namespace korvane
