// The pattern generator and its previews, as clients see them.
#include "support/decoding.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Gives each test an open workspace with no generator attached. The helpers add a generator or run
// a preview and hand back the server's JSON, in which tests look for a result or an error.
class Pattern : public ServerTest {
 protected:
  Json add_pattern(const std::string& file_name, const Settings& settings = {}) {
    return client.request("add_pattern", fmt::format(R"("file_name":"{}",{})", file_name, values_field(settings)));
  }

  // The script is a single line, which is why errors thrown by the body are reported at test.js:1.
  // Doubled braces are fmt's escape for literal ones. A failed assertion returns from this helper
  // alone, not from the calling test.
  void add_pattern_with(std::string_view body) {
    install_script(server, "test.js", fmt::format("function on_pattern_generate() {{ {} }}", body));
    ASSERT_EQ(add_pattern("test.js")["instance_name"], "test.js");
  }

  // Passes over the started event, so it works whether or not the test has already consumed that
  // one. What it returns may be a success or a failure.
  Json await_verdict() {
    return client.await("pattern_preview", [](const Json& event) { return event["status"] != "started"; });
  }

  Json preview() {
    client.send("preview_pattern");
    return await_verdict();
  }

  // The base class is constructed before this member, so the client already exists when the
  // workspace is opened.
  const std::int64_t workspace_id = client.open("nx25")["workspace_id"].as_int();
};

TEST_F(Pattern, WithoutAGeneratorEveryCommandSaysSo) {
  const Json empty = R"({"type":"pattern_generator","generator":null,"generate_on_trigger":true})"_json;
  EXPECT_EQ(client.snapshot("pattern_generator"), empty);
  EXPECT_EQ(client.request("pattern_config")["error"], "no pattern generator attached");
  EXPECT_EQ(client.request("update_pattern", R"("values":[])")["error"], "no pattern generator attached");
  EXPECT_EQ(preview()["error"], "no pattern generator attached");
  install_example_script(server, "uart.js");
  EXPECT_EQ(add_pattern("uart.js")["error"], "uart.js has no pattern generator (on_pattern_generate)");

  client.send("remove_pattern");
  // Removing nothing still sends the empty state, and nothing else comes before it.
  EXPECT_THAT(client.read_through("pattern_generator"), ElementsAre(empty));
  client.send("resume_pattern");
  EXPECT_THAT(client.await("log")["line"].as_string(), HasSubstr("nothing to resume (no generation running)"));
}

TEST_F(Pattern, AnUpdateKeepsTheFlags) {
  install_example_script(server, "pwm.js");
  EXPECT_EQ(client.request("pattern_gui", R"("file_name":"pwm.js")")["items"][0]["id"], "output");
  EXPECT_EQ(add_pattern("pwm.js")["error"], "Choose a channel.");
  // The value is one above the limit: 268435455 is 2^28 - 1.
  EXPECT_EQ(add_pattern("pwm.js", {{"output", "0"}, {"pulses", "268435456"}})["error"],
            "The pulses must be a whole number from 1 to 268435455.");
  add_pattern("pwm.js", {{"output", "0"}});
  client.send("set_pattern_enabled", R"("enabled":false)");
  client.send("set_generate_on_trigger", R"("enabled":false)");
  // The name follows the settings: moving the output to channel 1 renames the instance after that
  // channel.
  const Json name = client.request("update_pattern", values_field({{"output", "1"}}))["instance_name"];
  EXPECT_EQ(client.request("pattern_config")["items"][0]["value"], "1");
  EXPECT_EQ(preview()["error"], "the pattern generator is disabled");

  // A second client joins late, so what it sees comes from the workspace's state and not from
  // events it has followed.
  TestClient other(server.address());
  const Json hello = other.attach(workspace_id);
  EXPECT_EQ(name, "PWM on " + hello["channels"][1]["name"].as_string());
  const Json shown = other.snapshot("pattern_generator");
  EXPECT_EQ(shown["generate_on_trigger"], false);
  // The instance has id 1 although two adds were refused before it: a refused add uses up no id.
  EXPECT_EQ(shown["generator"], json::parse(fmt::format(R"({{"instance_id":1,"file_name":"pwm.js","name":"{}",
      "enabled":false,"pausable":false,"paused":false}})",
                                                        name.as_string()))
                                    .value());

  client.send("remove_pattern");
  // The other client is told of the removal without having asked for anything.
  EXPECT_THAT(types_of(other.read_through("pattern_generator")), ElementsAre("log", "pattern_generator"));
}

TEST_F(Pattern, APreviewTakesTheCapturesPlace) {
  const Json captured = client.capture(R"("samples":20000,"sample_rate":1000000)");
  install_example_script(server, "pwm.js");
  add_pattern("pwm.js", {{"output", "2"}});
  client.send("preview_pattern");
  EXPECT_EQ(client.await("pattern_preview")["status"], "started");
  EXPECT_THAT(types_of(client.read_through("capture_config")), Contains("overlay"));
  const Json state = client.await_state("done");
  EXPECT_EQ(state["last_sample"], 9000);
  // The generation number goes up by one, which marks the captured data as replaced.
  EXPECT_EQ(state["data_gen"], captured["data_gen"].as_int() + 1);
  // The order matters to clients: the done state comes first, then the verdict, then the
  // generator's own state.
  EXPECT_EQ(await_verdict(), R"({"type":"pattern_preview","status":"done","error":null,"logs":[]})"_json);
  EXPECT_EQ(client.next()["type"], "pattern_generator");
  EXPECT_TRUE(server.logs("9000 samples generated at 1000000 S/s"));

  // Decoders run on it like on any capture.
  install_script(server, "widths.js", R"(
    function on_decode_signals() {
      const cursor = Korvane.cursor(2);
      while (cursor.next_edge()) {
        if (cursor.level === 0 && cursor.sample % 1000 < 100) Korvane.add_byte(2, 0, 1, cursor.sample % 100);
      }
    })");
  // The script records falling edges that lie less than 100 samples after a multiple of 1000. A
  // fall at sample 2030 passes, as 2030 % 1000 is 30, and yields the byte 30. Nine such bytes fit
  // the 9000 samples generated.
  add_decoder(client, "widths.js");
  await_decoded(client, 1);
  EXPECT_EQ(decoded_bytes(client, 1), std::string({10, 20, 30, 40, 50, 60, 70, 80, 90}));

  client.request("update_pattern", values_field({{"output", "2"}, {"endless", "true"}}));
  client.send("preview_pattern");
  // An endless pattern has no length of its own and is cut at 20,000 samples, the count of the
  // capture made at the start.
  EXPECT_EQ(client.await_state("done")["last_sample"], 20000);
}

TEST_F(Pattern, PausableFollowsTheLastPreview) {
  // The order of the values matters: a flag that stuck after the first preview would fail the
  // second pass.
  for (const bool pausable : {true, false}) {
    add_pattern_with(pausable ? "Korvane.builder_add_pause()" : "");
    EXPECT_EQ(preview()["status"], "done");
    EXPECT_EQ(client.await("pattern_generator")["generator"]["pausable"], pausable);
  }
}

TEST_F(Pattern, AFailedPreviewLeavesTheCapture) {
  add_pattern_with("console.log('so far'); throw new Error('no further')");
  client.send("preview_pattern");
  // This takes the started event, so that the read below covers just what follows it.
  client.await("pattern_preview");
  const std::vector<Json> events = client.read_through("pattern_preview");
  // No state message appears among these, so the failed preview has not replaced the capture. What
  // the script printed before throwing is both logged and returned with the error.
  EXPECT_THAT(types_of(events), ElementsAre("log", "log", "pattern_preview"));
  EXPECT_EQ(events.back()["error"], "test.js:1: no further");
  EXPECT_EQ(events.back()["logs"], R"(["so far"])"_json);
  EXPECT_TRUE(server.logs("pattern [test.js]: so far\npattern preview [test.js] failed: test.js:1: no further"));
}

TEST_F(Pattern, APreviewRunsOnThroughAnUpdateOrARemoval) {
  for (const char* command : {"update_pattern", "remove_pattern"}) {
    // The busy loop holds the preview for 1.5 s, long enough for the commands below to arrive
    // while it is still running.
    add_pattern_with("for (const until = Date.now() + 1500; Date.now() < until;) {}");
    client.send("preview_pattern");
    EXPECT_EQ(client.await("pattern_preview")["status"], "started");
    client.send("preview_pattern");
    // A second request during a preview is dropped without a reply, not even another started
    // event.
    EXPECT_THAT(client.drain(), IsEmpty());
    // One set of fields serves both commands, and either way the running preview still ends as
    // done.
    client.send(command, R"("id":1,"values":[])");
    EXPECT_EQ(await_verdict()["status"], "done") << command;
  }
}

}  // namespace
}  // namespace korvane
