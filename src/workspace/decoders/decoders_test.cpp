/*
 * Runs decoder scripts in a real workspace against captures fed by hand, and checks what the
 * clients are told. The fixture keeps the writers and the status of a capture, gives the workspace
 * the handle, and listens through a receiver that subscribes before a test does anything. Most
 * tests begin a capture, attach a script, deliver edges and wait for a report with the expected
 * figures. Decoding happens on other threads, so the tests poll wherever a worker has to act
 * first.
 */
#include <gmock/gmock.h>

#include "script/file_access.h"
#include "script/output/output.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "trs/store.h"
#include "workspace/decoders/demo_signals.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

using testing::ElementsAre;

// Adds an item of no length at each edge of channel 0, so the item count is the number of edges
// and the last item ends at the last edge. The expected percentages follow from that.
constexpr std::string_view ITEM_PER_EDGE = R"(
  function on_decode_signals() {
    const cursor = Korvane.cursor(0);
    while (cursor.next_edge()) Korvane.add_item(0, cursor.sample, cursor.sample, "edge");
  })";

/// A workspace whose captures a test feeds by hand.
class Decoders : public testing::Test {
 protected:
  LoadedScript script(std::string_view text) const {
    return {.folder = folder.path(), .file_name = "a.js", .name = "A", .script_text = std::string(text)};
  }

  void begin_capture() {
    capture = {.stores = make_stores(workspace->channels().size())};
    writers = take_writers(capture.stores);
    // Set before the workspace gets the handle, since a pass over a capture that is not running
    // ends as soon as its script does.
    capture.status->state = CaptureState::sampling;
    // The record gets a copy of the handle, but the status is behind a pointer, so what a test
    // writes to it later still reaches the worker.
    ASSERT_TRUE(workspace->replace_capture([&](CaptureRecord& record) { record.handle = capture; }));
  }

  void deliver_edge(Sample edge, Sample end) {
    writers[0].push(edge, !writers[0].level());
    for (TrsWriter& writer : writers) {
      writer.extend(end, writer.level());
      writer.publish();
    }
    capture.status->progress = end;
  }

  /// Passes over events until one holds `part`.
  [[nodiscard]] bool hears(std::string_view part) const {
    return eventually([&] {
      // Takes one event a try, and those passed over are gone. A test must therefore ask for
      // reports in the order in which they are sent.
      const Event event = events->try_receive();
      return event && event->contains(part);
    });
  }

  std::size_t item_count() const { return workspace->decoder_sources()[0].output->items().size(); }

  TempDir folder;
  std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>(1, demo_model("rv40"), SampleSettings{1000, 1000});
  std::unique_ptr<Broadcast::Receiver> events = workspace->subscribe();
  CaptureHandle capture;
  std::vector<TrsWriter> writers;
};

TEST_F(Decoders, FollowALiveCaptureWithoutLosingProgress) {
  ASSERT_TRUE(workspace->attach_decoder(script(ITEM_PER_EDGE)));
  begin_capture();
  ASSERT_TRUE(hears(R"("progress":0,"items":0,"sub_items":0,"done":false)"));
  deliver_edge(80, 100);
  ASSERT_TRUE(hears(R"("progress":80,"items":1,"sub_items":0,"done":false)"));
  // The script is now waiting for the next edge, which does not count as running.
  EXPECT_TRUE(eventually([&] { return !workspace->any_decoder_running(); }));
  deliver_edge(200, 1000);
  // 200 * 100 / 1000 would be 20, but the percentage does not fall within a pass, so it stays at
  // 80.
  ASSERT_TRUE(hears(R"("progress":80,"items":2,"sub_items":0,"done":false)"));
  capture.status->state = CaptureState::done;
  EXPECT_TRUE(hears(R"("progress":100,"items":2,"sub_items":0,"done":true)"));
}

TEST_F(Decoders, StayStoppedUntilRelaunched) {
  begin_capture();
  deliver_edge(10, 100);
  ASSERT_TRUE(workspace->attach_decoder(script(ITEM_PER_EDGE)));
  ASSERT_TRUE(hears(R"("items":1,)"));
  workspace->stop_decoder(1);
  // A stopped pass is done but not complete: it keeps its item and its 10 * 100 / 100 = 10 percent
  // instead of going to 100.
  ASSERT_TRUE(hears(R"("progress":10,"items":1,"sub_items":0,"done":true)"));
  deliver_edge(110, 200);
  // A restart does not lift a stop, so the edge at 110 adds no item.
  workspace->mark_file_access_changed("a.js");
  EXPECT_EQ(item_count(), 1);

  begin_capture();
  // Read without polling: the old output has to be gone when replace_capture returns, although the
  // decoder is stopped.
  EXPECT_EQ(item_count(), 0);
  deliver_edge(10, 100);
  // The stopped decoder takes up the new capture without running its script, so the edge at 10
  // gives no item until the relaunch.
  ASSERT_TRUE(hears(R"("items":0,"sub_items":0,"done":true)"));
  workspace->relaunch_decoder(1);
  EXPECT_TRUE(hears(R"("items":1,"sub_items":0,"done":false)"));
}

TEST_F(Decoders, StartOverWhenTheDeviceTriggersAgain) {
  begin_capture();
  deliver_edge(10, 100);
  deliver_edge(110, 200);
  ASSERT_TRUE(workspace->attach_decoder(script(ITEM_PER_EDGE)));
  ASSERT_TRUE(hears(R"("items":2,)"));
  capture.status->progress = 0;
  for (TrsWriter& writer : writers) writer.clear();
  // Raises the counter directly and not through raise_data_gen, so the controls are not told and
  // the worker has to notice the new number itself. The two old items must go, which leaves the
  // one for the edge at 50.
  ++*workspace->data_gen;
  deliver_edge(50, 100);
  capture.status->state = CaptureState::done;
  EXPECT_TRUE(hears(R"("items":1,"sub_items":0,"done":true)"));
}

TEST_F(Decoders, TakeUpANewGrant) {
  folder.write("note.txt", "granted");
  begin_capture();
  ASSERT_TRUE(workspace->attach_decoder(
      script("function on_decode_signals() { console.log(Korvane.open_file('note.txt', 'r').read_text()); }")));
  ASSERT_TRUE(hears("decoder [A]: [error] run failed: a.js:1: "));
  ASSERT_TRUE(edit_file_access_grants(folder.path(), [](FileAccessGrants& grants) { grants.insert("a.js"); }));
  // Writing the grant wakes no worker, and the failed pass would otherwise just wait for the
  // capture to end.
  workspace->mark_file_access_changed("a.js");
  EXPECT_TRUE(hears("decoder [A]: granted"));
}

TEST_F(Decoders, DoNotKeepTheirWorkspaceAlive) {
  begin_capture();
  ASSERT_TRUE(workspace->attach_decoder(script("function on_decode_signals() { for (;;); }")));
  ASSERT_TRUE(eventually([&] { return workspace->any_decoder_running(); }));
  // The output belongs to the controls, which the worker shares. Its expiry shows that the thread
  // has let go of them, though the script never returns by itself.
  const std::weak_ptr output = workspace->decoder_sources()[0].output;
  workspace.reset();
  EXPECT_TRUE(eventually([&] { return output.expired(); }));
}

TEST_F(Decoders, BuildDemoSignalsInTheirOrder) {
  const auto builds = [&](std::string_view body) {
    return script(fmt::format("function on_build_demo_signals() {{ {} }}", body));
  };
  EXPECT_FALSE(demo_signal_source({script(ITEM_PER_EDGE)}, {}));
  auto source =
      demo_signal_source({builds("for (const n of [0, 1, 9]) Korvane.signal(n).hold(0, 5);"),
                          builds("Korvane.signal(2).hold(1, 5); throw 1;"), builds("Korvane.signal(1).hold(1, 5);")},
                         {.samples = 10, .channel_count = 3});
  // The first script's signal 9 lies past the three channels, the throw costs the second script
  // its channel 2, and the third's high level replaces the first's low one on channel 1.
  EXPECT_THAT(source(std::atomic(false)), ElementsAre(LevelChanges{{0, false}}, LevelChanges{{0, true}}, std::nullopt));
}

}  // namespace
}  // namespace korvane
