#include <pwd.h>
#include <unistd.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

constexpr std::size_t LONGEST_MESSAGE = 64 << 20;

/// Asks for the upgrade on the port given, and prints the response's status line.
constexpr const char* HANDSHAKE_IN_PYTHON = R"(
import socket, sys
stream = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
stream.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key: S29ydmFuZSB0ZXN0IGtleQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
response = b""
while b"\r\n" not in response:
    more = stream.recv(4096)
    if not more:
        break
    response += more
print(response.split(b"\r\n")[0].decode())
)";

/// Makes the server start with `soft` as its limit on open files, which it may raise to `hard`.
void limit_open_files(TestServer& server, int soft, int hard) {
  const Path shell = server.data().write(
      "limited.sh",
      fmt::format("#!/bin/sh\nulimit -n {}\nulimit -S -n {}\nexec '{}'\n", hard, soft, server.executable().string()));
  fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
  server.executable() = shell;
}

using Sessions = ServerTest;

TEST_F(Sessions, BeginWithTheGreeting) {
  const std::string data = server.data().path();
  const std::string expected[] = {
      R"({"type":"server_info","protocol":8,"version":"6.0.19","commit":"cd25eab-dirty","date":"2026-10-03",)"
      R"("script_api":3,"sdk":"0.2.8"})",
      R"({"type":"hw_devices","id":null,"devices":[],"monitor_active":true,"demo":["dm70","nx25","nx50","nx100",)"
      R"("nx200","rv40","rv40e","rv60","rv60e","tkd810","tkd820","tkd830"]})",
      R"({"type":"scripts","scripts":[],"library_dir":")" + data +
          R"(/scripts-library-v3","library_dir_pinned":false,)",
      R"({"type":"autosave_state","enabled":false,"interval_s":300,"max_mb":512,"dir":")" + data +
          R"(/autosave","recovered":[]})",
      R"({"type":"proxy_state","mode":"system","host":"","port":0,"user":"","has_password":false,"effective":null,)"
      R"("note":null})",
      R"({"type":"crash_state","crashes":[],"log_dir":")" + data + R"(/logs"})",
  };
  FrameStream frames(server.address());
  ASSERT_EQ(frames.shake_hands(), "HTTP/1.1 101 Switching Protocols");
  for (const std::string& text : expected) EXPECT_THAT(frames.receive().value().payload, StartsWith(text));
}

TEST_F(Sessions, AreRefusedToPagesOfOtherMachines) {
  EXPECT_THAT(FrameStream(server.address()).shake_hands("Origin: http://localhost:5173\r\n"), HasSubstr(" 101 "));
  FrameStream page(server.address());
  EXPECT_EQ(page.shake_hands("Origin: https://example.com\r\n"), "HTTP/1.1 403 Forbidden");
  EXPECT_FALSE(page.receive());
  EXPECT_TRUE(server.logs("refused a connection from the origin https://example.com\n"));
}

TEST_F(Sessions, AreNotHeldUpByAFailedOrUnfinishedHandshake) {
  FrameStream silent(server.address());
  for (const char* text : {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", "\x16\x03\x01 not HTTP\r\n\r\n"}) {
    FrameStream stranger(server.address());
    stranger.send_raw(text);
    EXPECT_TRUE(stranger.is_closed_by_server());
  }
  EXPECT_EQ(TestClient(server.address()).greeting("server_info")["protocol"], 8);
}

TEST_F(Sessions, AreRefusedToOtherAccountsOfThisMachine) {
  const TempDir scratch;
  ChildProcess own({"/usr/bin/python3", "-c", HANDSHAKE_IN_PYTHON, std::to_string(server.address().port)}, {},
                   scratch / "own console");
  EXPECT_EQ(own.wait(), 0);
  EXPECT_EQ(read_file(scratch / "own console").value_or(""), "HTTP/1.1 101 Switching Protocols\n");

  // Only root may start a client as another account, as CI does.
  if (geteuid() != 0) return;
  const passwd* const nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ChildProcess stranger(
      {"/usr/bin/setpriv", fmt::format("--reuid={}", nobody->pw_uid), fmt::format("--regid={}", nobody->pw_gid),
       "--clear-groups", "/usr/bin/python3", "-c", HANDSHAKE_IN_PYTHON, std::to_string(server.address().port)},
      {}, scratch / "console");
  EXPECT_EQ(stranger.wait(), 0);
  EXPECT_EQ(read_file(scratch / "console").value_or(""), "HTTP/1.1 403 Forbidden\n");
  EXPECT_TRUE(server.logs(fmt::format("refused a connection from another account (uid {})\n", nobody->pw_uid)));
}

TEST(IdleConnections, AreClosedAndShutNoClientOut) {
  TestServer server({}, [](TestServer& server) { limit_open_files(server, 64, 128); });
  EXPECT_TRUE(server.logs("open files: at most 128\n"));
  // More than the descriptors allow, though each holds only its socket until its handshake.
  std::vector<FrameStream> idle;
  for (int count = 0; count < 160; ++count) idle.emplace_back(server.address());
  EXPECT_TRUE(server.logs("could not accept a connection: Too many open files (os error 24)\n"));

  EXPECT_TRUE(idle.front().is_closed_by_server());
  TestClient client(server.address());
  EXPECT_EQ(client.request("workspace_list")["type"], "workspaces");
  std::vector<Path> records = list_folder(server.data() / "logs");
  std::erase_if(records, [](const Path& path) { return path.extension() != ".crash"; });
  EXPECT_THAT(records, IsEmpty());
}

TEST_F(Sessions, AnswerTextThatIsNoCommandAndGoOn) {
  const std::pair<std::string, Json> cases[] = {
      {"", "null"_json},
      {"{}", "null"_json},
      {std::string(100'000, '['), "null"_json},
      {R"({"type":"juggle","id":7})", "7"_json},
      {R"({"type":"tile","id":4294967295})", "4294967295"_json},
      {R"({"type":"tile","id":4294967296})", "null"_json},
      {R"({"type":"tile","id":7.5})", "null"_json},
  };
  for (const auto& [text, id] : cases) {
    client.send_text(text);
    const Json error = client.await("error");
    EXPECT_EQ(error["code"], "bad_message");
    EXPECT_EQ(error["id"], id) << error;
  }
  EXPECT_EQ(client.request("workspace_list")["type"], "workspaces");
}

TEST_F(Sessions, NeedAWorkspaceForItsCommands) {
  const Json error = client.request("stop_capture");
  EXPECT_EQ(error["code"], "no_workspace");
  EXPECT_EQ(error["message"], "This command acts on a workspace; open or attach to one first with open_workspace.");
}

TEST_F(Sessions, TakeOnlyTextAsCommandsHoweverItIsFramed) {
  FrameStream frames(server.address());
  frames.shake_hands();
  frames.send({Opcode::binary, R"({"type":"shutdown"})"});
  frames.send({Opcode::pong, ""});
  frames.send({Opcode::text, R"({"type":"works)", false});
  frames.send({Opcode::ping, "there?"});
  frames.send({Opcode::continuation, R"(pace_list","id":5})"});

  Frame frame = frames.receive().value();
  while (frame.opcode != Opcode::pong) frame = frames.receive().value();
  EXPECT_EQ(frame.payload, "there?");
  while (!frame.payload.contains("workspaces")) frame = frames.receive().value();
  EXPECT_EQ(frame.payload, R"({"type":"workspaces","id":5,"workspaces":[]})");

  frames.send({Opcode::close, ""});
  EXPECT_TRUE(frames.is_closed_by_server());
}

TEST_F(Sessions, GetEventsWhileACommandIsHalfSent) {
  client.frames().send({Opcode::text, "{", false});
  TestClient other(server.address());
  other.send("acknowledge_crashes");
  EXPECT_EQ(client.await("crash_state")["crashes"].size(), 0U);
}

TEST_F(Sessions, EndAloneOnAMessageThatIsTooLongOrBroken) {
  std::string longest = R"({"type":"workspace_list","id":1})";
  longest.resize(LONGEST_MESSAGE, ' ');
  for (const Frame& frame : {Frame{Opcode::text, longest + " "}, {Opcode::text, "\xff"}, {Opcode::continuation, ""}}) {
    TestClient offender(server.address());
    offender.frames().send(frame);
    EXPECT_TRUE(offender.frames().is_closed_by_server());
  }
  client.send_text(longest);
  EXPECT_EQ(client.await("workspaces")["id"], 1);
}

TEST_F(Sessions, ThatStopReadingLoseEventsAndDelayNoOther) {
  constexpr int EVENTS = 1000;
  const std::int64_t id = client.open("rv60")["workspace_id"].as_int();
  // Its snapshot is more than the connection can hold, so the session waits for the client to read.
  client.send("set_ui_state", fmt::format(R"("state":"{}")", std::string(16 << 20, 'x')));
  client.drain();
  TestClient stalled(server.address());
  stalled.send("open_workspace", fmt::format(R"("attach":{})", id));
  stalled.await("hello");
  stalled.send("close_workspace", fmt::format(R"("workspace_id":{})", id));

  for (int count = 0; count < EVENTS; ++count) {
    client.send("clear_log");
    client.await("log_history");
  }
  EXPECT_EQ(client.request("workspace_list")["workspaces"].size(), 1U);

  stalled.await("log_history");
  EXPECT_EQ(std::ranges::count(types_of(stalled.drain()), "log_history"), 256);
  EXPECT_EQ(client.await("workspace_closed")["workspace_id"], id);
}

TEST_F(Sessions, MissNoEventOfTheirOwnCommands) {
  constexpr int COMMANDS = 1000;
  client.open("rv60");
  for (int count = 0; count < COMMANDS; ++count) client.send("clear_log");
  EXPECT_EQ(std::ranges::count(types_of(client.drain()), "log_history"), COMMANDS);
}

}  // namespace
}  // namespace korvane
