// Opening the files of the previous major version, as clients see it.
#include <fmt/core.h>

#include "core/files.h"
#include "support/decoding.h"
#include "support/legacy_file.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

class Legacy : public ServerTest {
 protected:
  /// Returns all messages up to `io_done`, and keeps the workspace's log.
  std::vector<Json> load(const LegacyFile& file) {
    server.data().write(path.filename(), file.bytes());
    const std::vector<Json> messages = run("load_workspace", path);
    for (const Json& message : messages) {
      if (message["type"] == "log") log.push_back(message["line"].as_string());
    }
    return messages;
  }

  std::vector<Json> run(std::string_view command, const Path& file) {
    client.drain();
    client.send(command, R"("path":)" + json_string(file));
    const std::vector<Json> messages = client.read_through("io_done");
    EXPECT_EQ(messages.back()["error"], nullptr);
    return messages;
  }

  static Json last(const std::vector<Json>& messages, std::string_view type) {
    Json found;
    for (const Json& message : messages) {
      if (message["type"] == type) found = message;
    }
    return found;
  }

  Bytes transitions() { return client.request_binary("transitions", R"("channel":0,"from":0,"to":1000)"); }

  const Path path = server.data() / "old.korv";
  std::vector<std::string> log;
};

TEST_F(Legacy, ImportsAllThatHasAPlaceAndLogsTheRest) {
  install_example_script(server, "uart.js");
  install_script(server, "pattern.js", "function on_settings(form) {} function on_pattern_generate() {}");
  const std::vector<Json> messages = load(LegacyFile::full(4));

  EXPECT_EQ(last(messages, "hello")["device_name"], "RV60 (sn 7707250001)");
  EXPECT_EQ(last(messages, "state")["state"], "done");
  EXPECT_EQ(last(messages, "state")["last_sample"], 1000);
  EXPECT_EQ(to_string(last(messages, "file_state")),
            fmt::format(R"({{"type":"file_state","path":{},"dirty":false,"legacy":true}})", json_string(path)));
  EXPECT_THAT(last(messages, "ui_state")["state"].as_string(), HasSubstr("Takt"));

  const Json config = last(messages, "capture_config");
  EXPECT_EQ(config["sample_rate"], 50'000'000);
  EXPECT_EQ(config["requested_samples"], 2000);
  EXPECT_EQ(config["trigger"], R"({"trig_a":{"kind":"edge","channel":2,"edge":"rising"},
      "trig_b":{"kind":"steps","steps":[{"cells":["1","fall","x","x"],"t_min":0.5,"t_max":null}]},
      "sequence":"","position":0.75,"mode":"normal"})"_json);

  EXPECT_EQ(last(messages, "decoders")["decoders"],
            R"([{"instance_id":1,"file_name":"uart.js","name":"UART on CH2"}])"_json);
  EXPECT_EQ(last(messages, "pattern_generator")["generator"]["file_name"], "pattern.js");
  EXPECT_EQ(last(messages, "pattern_generator")["generate_on_trigger"], false);
  EXPECT_THAT(log, Contains(HasSubstr(R"(decoder "lost" not restored: )")));
  EXPECT_THAT(log, Contains(HasSubstr(R"("sweep" is a Korvane 5 signal builder)")));
  EXPECT_THAT(log, Contains(EndsWith("imported the Korvane workspace " + path.string())));

  std::vector<std::int64_t> progress;
  for (const Json& message : messages) {
    if (message["type"] == "io_progress") progress.push_back(message["done"].as_int());
  }
  EXPECT_THAT(progress, testing::IsSupersetOf({0, 1, 4}));
  EXPECT_EQ(progress.back(), 4);
}

TEST_F(Legacy, MeasuresBetweenTheImportedMarkers) {
  const auto is_computed = [](const Json& event) { return event["measures"][0]["computing"] == false; };
  Json annotations = last(load(LegacyFile::full(4)), "annotations");
  if (!is_computed(annotations)) annotations = client.await("annotations", is_computed);

  std::vector<std::string> found;
  for (const Json& marker : annotations["markers"].as_array()) {
    found.push_back(fmt::format("{} at {}", marker["id"].as_int(), marker["sample"].as_int()));
  }
  for (const Json& measure : annotations["measures"].as_array()) {
    found.push_back(to_string(Json(json::Array{measure["id"], measure["marker_a"], measure["marker_b"],
                                               measure["kinds"][0], measure["time_precision"]})));
  }
  EXPECT_THAT(found, ElementsAre("1 at 100", "2 at 950", "4294967295 at 700", R"([1,4294967295,2,"edges",5])",
                                 R"([3,1,2,"time_total",3])"));
  EXPECT_EQ(annotations["measures"][0]["results"][0]["value"], 1);
  EXPECT_THAT(log, Contains(EndsWith("a measurement was dropped: one of its markers is missing")));
}

TEST_F(Legacy, ATriggerMarkerBeforeTheStartMeansNoTrigger) {
  LegacyFile file = LegacyFile::full(4);
  file.markers[1].sample = -3;
  const Json annotations = last(load(file), "annotations");
  std::vector<std::string> markers;
  for (const Json& marker : annotations["markers"].as_array()) {
    markers.push_back(fmt::format("{} at {}", marker["id"].as_int(), marker["sample"].as_int()));
  }
  EXPECT_THAT(markers, ElementsAre("1 at 100", "2 at 950"));

  const Path archive = server.data() / "new.korv";
  run("save_workspace", archive);
  const Path unpacked = server.data() / "capture.json";
  EXPECT_EQ(ChildProcess({"/usr/bin/bsdtar", "-xOf", archive.string(), "capture.json"}, {}, unpacked).wait(), 0);
  EXPECT_EQ((*json::parse(read_file(unpacked).value()))["trigger_sample"], nullptr);
}

TEST_F(Legacy, FindsTheScriptsOfFileVersion3ByName) {
  install_example_script(server, "uart.js");
  const std::vector<Json> messages = load(LegacyFile::full(3));
  EXPECT_EQ(last(messages, "decoders")["decoders"][0]["file_name"], "uart.js");
  EXPECT_THAT(log, Contains(EndsWith(R"("lost" is not installed in this library, so it was not restored)")));

  const Json config = last(messages, "capture_config");
  EXPECT_EQ(config["sample_rate"], 1'000'000);
  EXPECT_EQ(config["requested_samples"], 2000);
  EXPECT_EQ(config["mode"], "state");
  EXPECT_EQ(config["state_edge"], "dual");
  EXPECT_EQ(config["state_clock_channel"], 8);
  EXPECT_EQ(config["logic_levels"], "[1.8,5.0,3.3]"_json);
  EXPECT_EQ(config["industrial"][1], R"({"enabled":true,"termination":"hi-z"})"_json);
}

TEST_F(Legacy, SettingsThatCannotBeReadCostNothingElse) {
  LegacyFile file = LegacyFile::full(4);
  file.blobs = {{1, 2, 3}};
  file.decoders.clear();
  const std::vector<Json> messages = load(file);
  EXPECT_THAT(log, Contains(HasSubstr("the capture settings this file records could not be read")));
  EXPECT_EQ(last(messages, "capture_config")["sample_rate"], 1'000'000);
  EXPECT_EQ(last(messages, "annotations")["markers"].size(), 3U);
}

TEST_F(Legacy, AnImportIsSavedAsAnArchiveThatOpens) {
  LegacyFile file = LegacyFile::full(4);
  file.blobs[2] = legacy_nx_blob(2000, 500, 1e300);
  const Json config = last(load(file), "capture_config");
  const Bytes imported = transitions();

  const Path archive = server.data() / "new.korv";
  EXPECT_EQ(last(run("save_workspace", archive), "file_state")["legacy"], false);
  EXPECT_EQ(last(run("load_workspace", archive), "capture_config"), config);
  EXPECT_EQ(transitions(), imported);
  EXPECT_EQ(client.request("next_transition", R"("channel":0,"from":11,"dir":1)")["sample"], 200);
  EXPECT_EQ(read_file(path).value(), file.bytes());
}

TEST_F(Legacy, ARefusalIsShownAndDamageIsLogged) {
  const auto probe = [&](std::string_view bytes) {
    return client.request("probe_file", R"("path":)" + json_string(server.data().write(path.filename(), bytes)));
  };
  const std::string whole = LegacyFile::full(4).bytes();
  EXPECT_EQ(probe(whole)["channels"], 4);
  EXPECT_EQ(probe(LegacyFile{.version = 3, .device_kind = 5}.bytes())["error"],
            "This workspace names no device this version can open.");
  EXPECT_THAT(server.console(), Not(HasSubstr("damaged")));
  EXPECT_EQ(probe(whole.substr(0, 100))["error"], "This file seems damaged and cannot be opened.");
  EXPECT_TRUE(server.logs(fmt::format("damaged workspace file: {}: unexpected end of file", path.string())));
}

}  // namespace
}  // namespace korvane
