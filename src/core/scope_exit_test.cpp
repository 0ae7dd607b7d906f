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

TEST(ScopeFail, RunsOnlyWhenItsScopeIsLeftByAPanic) {
  int failed = 0;
  {
    const ScopeFail fail([&] { ++failed; });
  }
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(run_guarded([&] {
    const ScopeFail fail([&] { ++failed; });
    panic("the work at hand");
  }));
  EXPECT_EQ(failed, 1);
  // Made while another panic unwinds, it looks only at its own scope.
  struct FailsInItsDestructor {
    int& failed;
    ~FailsInItsDestructor() {
      const ScopeFail quiet([&] { failed += 10; });
      run_guarded([&] {
        const ScopeFail fail([&] { ++failed; });
        panic("during another");
      });
    }
  };
  EXPECT_FALSE(run_guarded([&] {
    const FailsInItsDestructor unwinding{failed};
    panic("the first");
  }));
  EXPECT_EQ(failed, 2);
}

}  // namespace
}  // namespace korvane
