// Markers, measures and the overlay, as clients see them.
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;

/// A workspace whose generation row 1 is high for all its 1000 samples, at 1 kS/s.
class Analysis : public ServerTest {
 protected:
  Analysis() {
    client.send("set_generation_layout", R"("samples":1000,"sample_rate":1000)");
    client.send("fill_generation_channel", R"("channel":1,"source":"high")");
    client.drain();
  }

  /// The first measure, once it next shows results.
  Json await_results() {
    const auto has_results = [](const Json& event) { return event["measures"][0]["computing"] == false; };
    return client.await("annotations", has_results)["measures"][0];
  }

  /// Sends a command, and returns the one event that it causes.
  Json event_of(std::string_view type, std::string_view fields = "") {
    client.send(type, fields);
    const std::vector<Json> events = client.drain();
    EXPECT_EQ(events.size(), 1) << type;
    return events.at(0);
  }

  const std::int64_t workspace_id = client.open("nx25")["workspace_id"].as_int();
};

TEST_F(Analysis, AMeasureFollowsItsMarkers) {
  client.send("add_marker", R"("id":7,"sample":-20)");
  EXPECT_EQ(client.next(), R"({"type":"marker_added","id":7,"marker_id":1})"_json);
  EXPECT_EQ(client.next()["markers"], R"([{"id":1,"label":"M1","sample":0,"trigger":false}])"_json);
  EXPECT_EQ(client.request("add_marker", R"("sample":500)")["marker_id"], 2);

  const auto measure = R"("kind":"ruler","channel":1,"generator":true,"marker_a":1,"marker_b":2,"time_precision":2,
                          "kinds":["time_high","volts"])";
  EXPECT_EQ(client.request("add_measure", measure)["measure_id"], 1);
  EXPECT_EQ(await_results(), R"({"id":1,"kind":"ruler","channel":1,"generator":true,"marker_a":1,"marker_b":2,
                                 "kinds":["time_high"],"time_precision":2,"freq_precision":4,"computing":false,
                                 "results":[{"kind":"time_high","value":0.5}]})"_json);

  client.send("move_marker", R"("marker_id":1,"sample":250)");
  EXPECT_EQ(await_results()["results"][0]["value"], 0.25);
  client.send("move_measure", R"("measure_id":1,"sample_a":-25,"sample_b":100)");
  EXPECT_EQ(await_results()["results"][0]["value"], 0.125);
  client.send("set_measure_kinds", R"("measure_id":1,"kinds":["edges"],"freq_precision":1)");
  const Json changed = await_results();
  EXPECT_EQ(changed["results"], R"([{"kind":"edges","value":0}])"_json);
  EXPECT_EQ(changed["time_precision"], 2);
  EXPECT_EQ(changed["freq_precision"], 1);

  TestClient late(server.address());
  late.attach(workspace_id);
  EXPECT_EQ(late.snapshot("annotations")["measures"][0], changed);
}

TEST_F(Analysis, EveryRemovalIsAnnounced) {
  for (int count = 0; count < 2; ++count) client.request("add_marker", R"("sample":1)");
  // Marker 9 is missing, so that no run adds events of its own.
  for (const char* marker : {"1", "2", "2"}) {
    client.request("add_measure", fmt::format(R"("kind":"","channel":0,"marker_a":{},"marker_b":9)", marker));
  }
  client.drain();

  const struct {
    const char* type;
    const char* fields;
    std::size_t markers, measures;
  } steps[] = {{"remove_measure", R"("measure_id":44)", 2, 3},
               {"remove_measure", R"("measure_id":3)", 2, 2},
               {"remove_marker", R"("marker_id":1)", 1, 1},
               {"clear_measures", "", 1, 0},
               {"clear_annotations", "", 0, 0}};
  for (const auto& [type, fields, markers, measures] : steps) {
    const Json event = event_of(type, fields);
    EXPECT_EQ(event["markers"].size(), markers) << type;
    EXPECT_EQ(event["measures"].size(), measures) << type;
  }
}

TEST_F(Analysis, OnlyEditsThatAreMadeShowInTheOverlay) {
  const auto draw = R"("channel":1,"generator":true,"start_sample":200,"end_sample":100,"level":"low")";
  client.send("overlay_draw", draw);
  EXPECT_THAT(client.drain(), IsEmpty());
  EXPECT_EQ(event_of("start_overlay")["active"], true);

  client.send("overlay_undo");
  client.send("overlay_draw", R"("channel":1,"generator":true,"start_sample":1,"end_sample":9,"level":"LOW")");
  client.send("overlay_draw", R"("channel":1,"start_sample":1,"end_sample":9,"level":"low")");
  client.send("overlay_move_edge", R"("channel":1,"generator":true,"index":0,"sample":5)");
  EXPECT_THAT(client.drain(), IsEmpty());

  const Json drawn = event_of("overlay_draw", draw);
  const Json moved =
      event_of("overlay_move_edge", R"("channel":1,"generator":true,"index":0,"sample":950,"shift_right":true)");
  EXPECT_EQ(moved, R"({"type":"overlay","active":true,"can_undo":true,"can_redo":false,"channels":[{"channel":1,
                       "edges":[{"sample":900,"level":"low"},{"sample":1000,"level":"clear"}],"generator":true}]})"_json);
  const Json undone = event_of("overlay_undo");
  EXPECT_EQ(undone["channels"], drawn["channels"]);
  EXPECT_EQ(undone["can_redo"], true);
  EXPECT_EQ(event_of("overlay_redo"), moved);
  EXPECT_EQ(event_of("discard_overlay")["active"], false);
}

TEST_F(Analysis, OverlayCommandsSayWhyTheyAreRefused) {
  client.open("nx25");
  EXPECT_EQ(event_of("start_overlay")["reason"], "this workspace holds no samples to draw over.");

  client.send("apply_overlay");
  const std::vector<Json> events = client.read_through("overlay");
  ASSERT_THAT(types_of(events), ElementsAre("log", "io_done", "overlay"));
  EXPECT_THAT(events[0]["line"].as_string(), EndsWith("] overlay of  failed: no overlay is being drawn."));
  EXPECT_EQ(events[1]["error"], "no overlay is being drawn.");
}

TEST_F(Analysis, AnAppliedOverlayIsMeasuredUntilTheNextCapture) {
  client.request("add_marker", R"("sample":1000)");
  client.request("add_marker", R"("sample":70000)");
  client.request("add_measure", R"("kind":"","channel":2,"marker_a":1,"marker_b":2,"kinds":["edges"])");
  client.capture(R"("samples":80000)");
  await_results();

  client.send("start_overlay");
  client.send("overlay_draw", R"("channel":2,"start_sample":0,"end_sample":80000,"level":"low")");
  client.send("overlay_draw", R"("channel":2,"start_sample":5000,"end_sample":6000,"level":"high")");
  TestClient watcher(server.address());
  watcher.attach(workspace_id);
  client.send("apply_overlay");
  EXPECT_EQ(client.await("io_progress"), R"({"type":"io_progress","op":"overlay","done":0,"total":1})"_json);
  EXPECT_EQ(client.await("capture_config")["edited_channels"], "[2]"_json);
  EXPECT_EQ(client.await("state"), R"({"type":"state","state":"done","last_sample":80000,"data_gen":2})"_json);
  EXPECT_EQ(await_results()["results"][0]["value"], 2);
  EXPECT_EQ(watcher.await("io_done"), R"({"type":"io_done","op":"overlay","path":"","error":null})"_json);
  EXPECT_EQ(watcher.await("overlay")["active"], false);

  watcher.send("start_overlay");
  EXPECT_EQ(watcher.await("overlay")["active"], true);
  watcher.send("start_capture");
  EXPECT_EQ(watcher.await("overlay")["active"], false);
  watcher.await("annotations", [](const Json& event) { return event["measures"][0]["computing"] == true; });
  EXPECT_EQ(watcher.await("capture_config")["edited_channels"], "[]"_json);
}

}  // namespace
}  // namespace korvane
