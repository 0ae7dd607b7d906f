#include "core/thread.h"
#include "support/stores.h"
#include "support/workspace_fixture.h"

namespace korvane {
namespace {

using WorkspaceLocks = WorkspaceFixture;

TEST_F(WorkspaceLocks, LookingAtAWorkspaceDoesNotDeadlockWithReplacingItsCapture) {
  std::atomic<bool> replacing = true;
  const std::jthread onlooker = start_thread("onlooker", [&] {
    while (replacing) EXPECT_FALSE(workspace->summary().capturing);
  });
  for (int round = 0; round < 5000; ++round) install(make_stores(4), 0);
  replacing = false;
}

}  // namespace
}  // namespace korvane
