#include "core/scope_exit.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ScopeExit, RunsDuringAPanicAndSurvivesOneOfItsOwn) {
  bool released = false;
  EXPECT_FALSE(run_guarded([&] {
    const ScopeExit release([&] { released = true; });
    const ScopeExit start_job([] { panic("no thread to be had"); });
    panic("the first fault");
  }));
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace korvane
