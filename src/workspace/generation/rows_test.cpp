/*
 * Drives the row operations through a workspace and checks the stores that end up in the rows.
 * Draining the messages sent shows whether an operation announced its change or kept quiet, as it
 * must for an unchanged layout, a restore and a failed replacement.
 */
#include "support/stores.h"
#include "support/workspace_fixture.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using GenerationRowsTest = WorkspaceFixture;

TEST_F(GenerationRowsTest, AreFilledUpToTheirExtent) {
  // The second store starts high and changes at 100, 499 and 500. With an extent of 500 the last
  // sample is 499, so the change at 500 is dropped.
  install({store_of({}, 1000), store_of({100, 499, 500}, 1000, true)}, 1000);
  workspace->set_generation_layout({500, 0});
  const struct {
    const char* source;
    LevelChanges expected;
  } cases[] = {{"high", {{0, true}}}, {"low", {{0, false}}}, {"capture", {{0, true}, {100, false}, {499, true}}}};
  for (const auto& [source, expected] : cases) {
    ASSERT_TRUE(workspace->fill_generation_channel(1, source));
    const TrsStorePtr row = workspace->generation_channels().stores[1];
    EXPECT_EQ(transitions_of(row), expected) << source;
    EXPECT_EQ(row->snapshot()->end_sample, 500) << source;
  }
  // Row 2 exists, but the capture has stores for channels 0 and 1 alone.
  EXPECT_EQ(workspace->fill_generation_channel(2, "capture").error(), "this workspace holds no acquisition to copy");
}

TEST_F(GenerationRowsTest, ALayoutThatChangesNothingIsNotAnnounced) {
  workspace->set_generation_layout({-5, 0});
  EXPECT_THAT(drain(), IsEmpty());
  workspace->set_generation_layout({10, 20});
  workspace->set_generation_layout({10, 20});
  EXPECT_THAT(drain_types(), ElementsAre("file_state", "generation"));
}

TEST_F(GenerationRowsTest, RestoredBuildersCountAsBuiltAndDoNotRun) {
  const SavedBuilder saved{{.file_name = "clock.js", .name = "Clock"}, {3}};
  // Channel 4 lies past the last of the four rows and is skipped. The builder gets id 1 here and
  // id 2 from the next restore, as the counter goes on.
  workspace->restore_builder({{3, store_of({5}, 10)}, {4, store_of({}, 10)}}, {10, 7}, {saved});
  workspace->restore_builder({}, {-1, 7}, workspace->saved_builders());
  EXPECT_THAT(drain(), IsEmpty());

  workspace->publish_generation();
  const json::Value generation = drain().at(0);
  EXPECT_EQ(generation["samples"], 0);
  EXPECT_EQ(generation["channels"].size(), 4);
  EXPECT_EQ(generation["channels"][3]["last_sample"], 10);
  EXPECT_EQ(
      to_string(generation["builders"]),
      R"([{"instance_id":2,"file_name":"clock.js","name":"Clock","channels":[3],"status":"built","error":null}])");
}

TEST_F(GenerationRowsTest, ABuilderThatHasGoneCannotBeReplaced) {
  EXPECT_EQ(workspace->replace_builder(1, {}).error(), "builder instance not found");
  EXPECT_THAT(drain(), IsEmpty());
}

}  // namespace
}  // namespace korvane
