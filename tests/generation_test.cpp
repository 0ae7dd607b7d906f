// Generation rows and signal builders, as clients see them.
#include "support/decoding.h"
#include "support/eventually.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr const char* NO_EXTENT = "the generation rows have no extent yet: set the generator's memory first";

/// Builds for ever unless told otherwise, and then leaves a high row 0.
constexpr const char* ENDLESS_SCRIPT = R"(
  function on_settings(form) { form.add("checkbox", "ends", "Ends"); }
  function on_build_signals({ ends }) { Korvane.signal(0).hold(1, 1); while (!ends) {} })";

class Generation : public ServerTest {
 protected:
  void set_layout() { client.send("set_generation_layout", R"("samples":10000,"sample_rate":1000000)"); }

  Json add_builder(const std::string& file_name, const Settings& settings = {}) {
    return client.request("add_builder", fmt::format(R"("file_name":"{}",{})", file_name, values_field(settings)));
  }

  Json update_builder(int instance, const Settings& settings) {
    return client.request("update_builder", fmt::format(R"("instance_id":{},{})", instance, values_field(settings)));
  }

  /// The next `generation` whose first builder has this status.
  Json await_status(std::string_view status) {
    return client.await("generation", [&](const Json& event) { return event["builders"][0]["status"] == status; });
  }

  /// The statistics of a whole generation row.
  std::vector<double> measure(int row, std::string_view kinds) {
    client.send("clear_annotations");
    client.request("add_marker", R"("sample":0)");
    client.request("add_marker", R"("sample":10000)");
    client.drain();
    client.request(
        "add_measure",
        fmt::format(R"("kind":"","generator":true,"channel":{},"marker_a":1,"marker_b":2,"kinds":[{}])", row, kinds));
    const Json event =
        client.await("annotations", [](const Json& event) { return event["measures"][0]["computing"] == false; });
    std::vector<double> values;
    for (const Json& result : event["measures"][0]["results"].as_array()) values.push_back(result["value"].as_double());
    return values;
  }

  [[nodiscard]] bool runs_become(std::size_t count) {
    return eventually([&] { return server.thread_names().count("builder") == count; });
  }

  const std::int64_t workspace_id = client.open("nx25")["workspace_id"].as_int();
};

TEST_F(Generation, AFillSaysWhyItFails) {
  const auto refusal = [&](std::string_view fields) {
    client.send("fill_generation_channel", fields);
    const Json error = client.await("error");
    EXPECT_EQ(error["code"], "generation");
    return error["message"];
  };
  EXPECT_EQ(refusal(R"("channel":3,"source":"high")"), NO_EXTENT);
  set_layout();
  EXPECT_EQ(refusal(R"("channel":4,"source":"high")"), "channel 4 does not exist");
  EXPECT_EQ(refusal(R"("channel":3,"source":"HIGH")"), R"(unknown source "HIGH")");
  EXPECT_EQ(refusal(R"("channel":3,"source":"capture")"), "this workspace holds no acquisition to copy");

  client.send("fill_generation_channel", R"("channel":3,"source":"high")");
  EXPECT_EQ(client.next()["channels"][3], R"({"channel":3,"last_sample":10000})"_json);
  EXPECT_THAT(client.next()["line"].as_string(), EndsWith("] generation row CH4 filled from high"));
}

TEST_F(Generation, TheExampleBuilderIsAddedUpdatedAndRemoved) {
  install_example_script(server, "duty_sweep.js");
  set_layout();
  EXPECT_EQ(client.request("builder_gui", R"("file_name":"duty_sweep.js")")["items"][1]["engineering_value"], "10 kHz");
  EXPECT_EQ(add_builder("duty_sweep.js")["error"], "Choose a channel.");

  EXPECT_THAT(add_builder("duty_sweep.js", {{"row", "2"}})["instance_name"].as_string(), HasSubstr("Sweep on "));
  await_status("building");
  EXPECT_EQ(await_status("built")["builders"][0]["channels"], "[2]"_json);
  EXPECT_THAT(measure(2, R"("edges","duty_min","duty_max")"), ElementsAre(199, 0.5, 0.5));

  const Settings changed = {{"row", "1"}, {"frequency", "1000"}, {"first_duty", "25"}, {"last_duty", "25"}};
  EXPECT_EQ(update_builder(1, changed)["error"], nullptr);
  EXPECT_EQ(await_status("built")["builders"][0]["channels"], "[1]"_json);
  EXPECT_EQ(update_builder(1, {{"row", "-1"}})["error"], "Choose a channel.");
  EXPECT_EQ(client.request("builder_config", R"("instance_id":1)")["items"][1]["value"], "1000");

  client.send("remove_builder", R"("instance_id":1)");
  EXPECT_THAT(client.await("generation")["builders"].as_array(), IsEmpty());
  EXPECT_THAT(measure(1, R"("edges","duty_max")"), ElementsAre(19, 0.25));
  EXPECT_EQ(update_builder(1, changed)["error"], "builder instance not found");
  EXPECT_EQ(client.request("builder_config", R"("instance_id":1)")["error"], "builder instance not found");

  add_builder("duty_sweep.js", changed);
  EXPECT_EQ(await_status("built")["builders"][0]["instance_id"], 2);
  EXPECT_TRUE(server.logs("builder updated: Sweep on "));
}

TEST_F(Generation, ARunReplacesOnlyTheRowsThatItProduces) {
  install_script(server, "rows.js", R"(function on_build_signals() {
    if (Korvane.sample_rate === 5) throw new Error("too slow");
    console.log(Korvane.samples);
    Korvane.signal(0).hold(1, 1);
    Korvane.signal(2);
    Korvane.signal(900);
  })");
  add_builder("rows.js");
  EXPECT_EQ(await_status("error")["builders"][0]["error"], NO_EXTENT);

  set_layout();
  for (const int row : {1, 2})
    client.send("fill_generation_channel", fmt::format(R"("channel":{},"source":"high")", row));
  client.drain();
  client.send("rebuild_builder", R"("instance_id":1)");
  EXPECT_EQ(client.next()["builders"][0]["error"], nullptr);
  EXPECT_THAT(client.next()["line"].as_string(), EndsWith("] [builder rows.js] 10000"));
  EXPECT_THAT(client.next()["line"].as_string(), EndsWith("] builder rows.js: 3 channel(s) built over 10000 samples"));
  EXPECT_EQ(client.next()["builders"][0]["channels"], "[0,2,900]"_json);
  EXPECT_THAT(measure(1, R"("edges","time_low")"), ElementsAre(0, 0));
  EXPECT_THAT(measure(2, R"("edges","time_high")"), ElementsAre(0, 0));

  client.send("set_generation_layout", R"("samples":10000,"sample_rate":5)");
  client.send("rebuild_builder", R"("instance_id":1)");
  EXPECT_THAT(client.await("log")["line"].as_string(), HasSubstr("] builder rows.js failed: rows.js:2: "));
  EXPECT_EQ(await_status("error")["builders"][0]["channels"], "[0,2,900]"_json);
  EXPECT_THAT(measure(0, R"("edges","time_high")"), ElementsAre(0, 2000));
}

TEST_F(Generation, AnEndlessRunEndsWithoutATraceOnceItIsNotWanted) {
  install_script(server, "endless.js", ENDLESS_SCRIPT);
  set_layout();
  add_builder("endless.js");
  for (int count = 0; count < 3; ++count) client.send("rebuild_builder", R"("instance_id":1)");
  client.drain();
  EXPECT_TRUE(runs_become(1));
  client.send("remove_builder", R"("instance_id":1)");
  EXPECT_TRUE(runs_become(0));
  EXPECT_THAT(types_of(client.drain()), ElementsAre("generation"));

  add_builder("endless.js");
  update_builder(2, {{"ends", "true"}});
  EXPECT_EQ(await_status("built")["data_gen"], 2);
  EXPECT_TRUE(runs_become(0));

  update_builder(2, {{"ends", "false"}});
  EXPECT_TRUE(runs_become(1));
  client.send("close_workspace", fmt::format(R"("workspace_id":{})", workspace_id));
  EXPECT_TRUE(runs_become(0));
}

}  // namespace
}  // namespace korvane
