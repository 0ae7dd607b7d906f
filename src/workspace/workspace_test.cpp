#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include "device/demo.h"

namespace korvane {
namespace {

TEST(Workspace, TellsAClientThatAttachesTooLateThatItIsClosed) {
  const auto workspace = std::make_shared<Workspace>(7, demo_model("rv40"), SampleSettings{1000, 1000});
  workspace->close();
  EXPECT_EQ(workspace->snapshot_messages().back(), R"({"type":"workspace_closed","workspace_id":7})");
}

}  // namespace
}  // namespace korvane
