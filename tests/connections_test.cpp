// What connections cost the server before their handshake, and what their unfinished messages may hold.
#include <csignal>
#include <fstream>

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/files.h"
#include "core/text.h"
#include "support/eventually.h"
#include "support/idle_connections.h"
#include "support/no_socket_diagnostics.h"
#include "support/server_test.h"

namespace korvane {
namespace {

constexpr std::size_t LONGEST_MESSAGE = 64 << 20;
/// How long a message may go without a byte.
constexpr auto MESSAGE_PATIENCE = 10s;
/// What the unfinished messages of all sessions may hold together, on a machine of 8 GiB or more.
constexpr std::size_t UNFINISHED_MESSAGES_BUDGET = std::size_t{1} << 30;
constexpr std::uint16_t MESSAGE_TOO_BIG = 1009;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/// A sanitizer keeps a shadow of the memory that is written, which the budget does not count.
constexpr bool IS_INSTRUMENTED = true;
#else
constexpr bool IS_INSTRUMENTED = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool IS_SLOW_AT_MOVING_BYTES = true;
#else
constexpr bool IS_SLOW_AT_MOVING_BYTES = false;
#endif

/// Connects to the port of 127.0.0.1 given, sends nothing, and prints the first line that comes back.
constexpr const char* SILENT_CLIENT_IN_PYTHON = R"(
import socket, sys
stream = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
print(stream.makefile("rb").readline().decode(), flush=True)
)";

/// The seconds that a new client waits for its greeting.
double seconds_to_greeting(const TestServer& server) {
  const auto start = Clock::now();
  EXPECT_EQ(TestClient(server.address()).greeting("server_info")["protocol"], 8);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The header of a frame of a client that announces `size` bytes, masked so that they stand as they are sent.
std::string header_announcing(Opcode opcode, std::uint64_t size, bool is_last = true) {
  constexpr std::uint8_t MASKED = 0x80;
  std::string header(1, static_cast<char>(std::to_underlying(opcode) | (is_last ? 0x80 : 0)));
  int size_bytes = 0;
  if (size < 126) {
    header.push_back(static_cast<char>(MASKED | size));
  } else if (size <= 0xFFFF) {
    header.push_back(static_cast<char>(MASKED | 126));
    size_bytes = 2;
  } else {
    header.push_back(static_cast<char>(MASKED | 127));
    size_bytes = 8;
  }
  for (int shift = 8 * (size_bytes - 1); shift >= 0; shift -= 8) header.push_back(static_cast<char>(size >> shift));
  return header + std::string(4, '\0');
}

/// The code that a close frame's payload begins with, or 0.
std::uint16_t close_code(std::string_view payload) {
  if (payload.size() < 2) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(payload[0]) << 8 | static_cast<std::uint8_t>(payload[1]));
}

/// Sends the first part of a message and a ping, which the server answers once it holds that part: true then, false
/// when it closes the connection as the message would pass the budget of unfinished ones.
bool holds_first_part(FrameStream& frames, const Frame& first_part) {
  frames.send(first_part);
  frames.send({Opcode::ping, "held"});
  while (const std::optional<Frame> frame = frames.receive()) {
    if (frame->opcode == Opcode::pong) return true;
    if (frame->opcode == Opcode::close) {
      EXPECT_EQ(close_code(frame->payload), MESSAGE_TOO_BIG);
      frames.send({Opcode::close, ""});
      return false;
    }
  }
  ADD_FAILURE() << "neither a pong nor a close frame came";
  return false;
}

int count_of(std::string_view part, std::string_view text) {
  int count = 0;
  for (std::size_t found = text.find(part); found != std::string_view::npos; found = text.find(part, found + 1)) {
    ++count;
  }
  return count;
}

/// The memory that the server has in use now.
std::size_t resident_bytes_of(TestServer& server) {
  const std::string status = read_file(fmt::format("/proc/{}/status", server.process().id())).value();
  const std::size_t field = status.find("VmRSS:");
  return field == std::string::npos ? 0 : std::stoull(status.substr(field + 6)) << 10;
}

/// Makes the server start with `count` as its limit on open files.
void limit_open_files(TestServer& server, int count) {
  const Path shell = server.data().write(
      "limited.sh", fmt::format("#!/bin/sh\nulimit -n {}\nexec '{}'\n", count, server.executable().string()));
  fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
  server.executable() = shell;
}

TEST(IdleConnections, TakeNoThreadBeforeTheirHandshake) {
  TestServer server;
  seconds_to_greeting(server);
  const std::size_t threads = server.thread_names().size();
  IdleConnections idle(server.address().port, 100, false, false);
  EXPECT_LE(server.thread_names().size(), threads + 5);
  seconds_to_greeting(server);
  EXPECT_LE(server.thread_names().size(), threads + 5);
  // The server's own account may keep as many waiting as it likes, until their patience runs out.
  EXPECT_EQ(idle.outcome().closed_by_server, 0);
}

TEST(IdleConnections, OfAnotherAccountAreAnsweredWith403AtOnceAndClosed) {
  if (!IdleConnections::can_be_another_account()) GTEST_SKIP() << "only root can start a client as another account";
  constexpr int COUNT = 100;
  TestServer server;
  seconds_to_greeting(server);
  const std::size_t threads = server.thread_names().size();
  // They send nothing: the server answers them all the same, and waits for none of them.
  IdleConnections strangers(server.address().port, COUNT, false, true);
  EXPECT_TRUE(eventually([&] { return refusals_in(server.console(), "another account") == COUNT; }));
  for (int greeting = 0; greeting < 5; ++greeting) EXPECT_LT(seconds_to_greeting(server), 0.5);
  EXPECT_LE(server.thread_names().size(), threads + 5);
  EXPECT_EQ(strangers.outcome().closed_by_server, COUNT);

  const TempDir scratch;
  const passwd* const nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ChildProcess silent(
      {"/usr/bin/setpriv", fmt::format("--reuid={}", nobody->pw_uid), fmt::format("--regid={}", nobody->pw_gid),
       "--clear-groups", "/usr/bin/python3", "-c", SILENT_CLIENT_IN_PYTHON, std::to_string(server.address().port)},
      {}, scratch / "console");
  EXPECT_EQ(silent.wait(), 0);
  EXPECT_EQ(read_file(scratch / "console").value_or(""), "HTTP/1.1 403 Forbidden\r\n\n");
}

/// What the server has read so far, of files and sockets alike.
std::uint64_t bytes_read_by(TestServer& server) {
  const std::string io = read_file(fmt::format("/proc/{}/io", server.process().id())).value();
  const std::size_t field = io.find("rchar: ");
  return field == std::string::npos ? 0 : std::stoull(io.substr(field + 7));
}

TEST(Lookups, WithoutSocketDiagnosticsReadTheTablesOnceForAllThatWaitAndServeTheOwnerAmongThem) {
  if (!IdleConnections::can_be_another_account()) GTEST_SKIP() << "only root can start a client as another account";
  const bool ran = run_without_socket_diagnostics([] {
    constexpr int COUNT = 200;
    TestServer server;
    seconds_to_greeting(server);
    // While the server is stopped, the kernel takes the connections in, and they wait for it together.
    const std::uint64_t before = bytes_read_by(server);
    ASSERT_EQ(kill(server.process().id(), SIGSTOP), 0);
    IdleConnections strangers(server.address().port, COUNT, false, true);
    FrameStream owner(server.address());
    std::ifstream lines("/proc/net/tcp");
    const auto table = static_cast<std::size_t>(std::distance(std::istreambuf_iterator<char>(lines), {}));
    ASSERT_EQ(kill(server.process().id(), SIGCONT), 0);

    EXPECT_TRUE(eventually([&] { return refusals_in(server.console(), "another account") == COUNT; }));
    EXPECT_EQ(owner.shake_hands(), "HTTP/1.1 101 Switching Protocols");
    // The server read the tables, at least to the line of each, but a few times, where a reading for each would have
    // read them a hundred times. A reading stops once it has found all that it looks for.
    constexpr std::uint64_t LINE = 150;
    const std::uint64_t read = bytes_read_by(server) - before;
    EXPECT_GE(read, COUNT * LINE);
    EXPECT_LT(read, 10 * table) << table << " bytes in the table";
    EXPECT_EQ(strangers.outcome().closed_by_server, COUNT);
  });
  if (!ran) GTEST_SKIP() << "netlink sockets cannot be refused here";
}

TEST(ConnectionFloods, OfOtherAccountsHoldNoMoreDescriptorsThanTheCapsAndKeepNoOwnerOut) {
  if (!IdleConnections::can_be_another_account()) GTEST_SKIP() << "only root can start a client as another account";
  // A quarter of them may wait for their handshake, half of those for their lookup.
  constexpr int OPEN_FILES = 512;
  constexpr int CAP = OPEN_FILES / 4;
  // For the few that are being looked up, or closed, at any moment.
  constexpr int MARGIN = 64;
  constexpr std::uint64_t REFUSALS = 20'000;
  TestServer server({}, [](TestServer& server) { limit_open_files(server, OPEN_FILES); });
  ASSERT_TRUE(is_greeted(server.address()));
  const int before = static_cast<int>(server.open_files());

  ConnectionFlood flood(server.address().port, 4, 8);
  int most = before;
  int greeted = 0;
  int tries = 0;
  const auto deadline = Clock::now() + PATIENCE;
  while (refusals_in(server.console()) < REFUSALS && Clock::now() < deadline) {
    most = std::max(most, static_cast<int>(server.open_files()));
    ++tries;
    if (is_greeted(server.address())) ++greeted;
  }
  const std::uint64_t connections = flood.stop();
  EXPECT_GE(refusals_in(server.console()), REFUSALS) << connections << " connections";
  EXPECT_LE(most, before + CAP + MARGIN) << before << " before the flood";
  EXPECT_EQ(greeted, tries);
  EXPECT_FALSE(server.console().contains("could not accept a connection"));
  // They were refused a few lines a second, not a line each.
  EXPECT_LT(count_of("\nrefused ", server.console()), 100);
  EXPECT_TRUE(is_greeted(server.address()));
}

TEST(Refusals, AreLoggedOnceAndThenAsACountOfEachSecond) {
  if (!IdleConnections::can_be_another_account()) GTEST_SKIP() << "only root can start a client as another account";
  constexpr int COUNT = 10'000;
  TestServer server;
  const Path log = server.data() / "logs/korvane.log";
  const std::string from = fmt::format("another account (uid {})", ConnectionFlood::other_accounts().back());
  IdleConnections strangers(server.address().port, COUNT, false, true);
  // What is left of the last second is written once it has passed, though no refusal follows.
  EXPECT_TRUE(eventually([&] { return refusals_in(read_file(log).value_or(""), from) == COUNT; }));
  const std::string logged = read_file(log).value();
  EXPECT_LT(count_of("refused ", logged), 20);
  const std::size_t first = logged.find(fmt::format("refused a connection from {}\n", from));
  const std::size_t counted = logged.find(fmt::format(" connections from {} in the last second\n", from));
  EXPECT_LT(first, counted);
  EXPECT_NE(counted, std::string::npos);
  EXPECT_EQ(count_of("refused a connection from another account", logged), 1);
  strangers.outcome();
}

/// Connects from `from` and resets the connection at once.
void connect_and_reset(const SocketAddress& server, std::string_view from) {
  const int stream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stream, 0);
  const linger at_once = {.l_onoff = 1, .l_linger = 0};
  sockaddr_in source = {.sin_family = AF_INET};
  sockaddr_in target = {.sin_family = AF_INET, .sin_port = htons(server.port)};
  ASSERT_EQ(inet_pton(AF_INET, std::string(from).c_str(), &source.sin_addr), 1);
  std::memcpy(&target.sin_addr, server.ip.data(), sizeof target.sin_addr);
  EXPECT_EQ(setsockopt(stream, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once), 0);
  EXPECT_EQ(bind(stream, reinterpret_cast<const sockaddr*>(&source), sizeof source), 0);
  EXPECT_EQ(connect(stream, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
  close(stream);
}

TEST(Refusals, OfConnectionsResetBeforeTheirLookupNameTheAddressTheyCameFromAndShareACount) {
  TestServer server;
  for (int count = 0; count < 2'000; ++count) {
    connect_and_reset(server.address(), fmt::format("127.0.{}.{}", count / 250, 2 + count % 250));
  }
  // Those not yet reset when the server looked at them are this account's, let in, and end in their handshake.
  EXPECT_TRUE(server.logs(" whose account cannot be found"));
  EXPECT_TRUE(server.logs("refused a connection from 127.0.0."));
  EXPECT_TRUE(eventually([&] { return server.console().contains("from loopback addresses, whose account"); }));
  EXPECT_FALSE(server.console().contains("0.0.0.0:0"));
  EXPECT_LT(count_of("whose account cannot be found", server.console()), 10);
  EXPECT_TRUE(is_greeted(server.address()));
}

using UnfinishedMessages = ServerTest;

TEST_F(UnfinishedMessages, EndTheirConnectionWhenTheyGetNoByteForTenSeconds) {
  TestClient unfinished(server.address());
  unfinished.frames().send_raw(header_announcing(Opcode::text, 1 << 20) + std::string(100'000, ' '));
  TestClient fragmented(server.address());
  fragmented.frames().send({Opcode::text, R"({"type":)", false});
  fragmented.frames().send({Opcode::continuation, R"("workspace_list")", false});
  // This one's message takes longer than the patience, but never waits that long for a byte.
  TestClient slow(server.address());
  const std::string command = R"({"type":"workspace_list","id":3})";
  slow.frames().send_raw(header_announcing(Opcode::text, command.size()) + command.substr(0, 10));

  const auto start = Clock::now();
  std::this_thread::sleep_for(MESSAGE_PATIENCE * 6 / 10);
  slow.frames().send_raw(command.substr(10, 10));
  for (TestClient* stalled : {&unfinished, &fragmented}) EXPECT_TRUE(stalled->frames().is_closed_by_server());
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, MESSAGE_PATIENCE - 1s);
  EXPECT_LT(waited, MESSAGE_PATIENCE + 5s);
  EXPECT_TRUE(server.logs("closed a connection whose message got no byte for 10 s\n"));

  std::this_thread::sleep_until(start + MESSAGE_PATIENCE * 12 / 10);
  slow.frames().send_raw(command.substr(20));
  EXPECT_EQ(slow.await("workspaces")["id"], 3);
  // A session that waits between messages waits as long as it likes.
  EXPECT_EQ(client.request("workspace_list")["type"], "workspaces");
}

TEST_F(UnfinishedMessages, TakeFromTheBudgetWhatTheyHoldAndAllArriveThatFitInIt) {
  if (IS_SLOW_AT_MOVING_BYTES) GTEST_SKIP() << "too slow under ThreadSanitizer";
  constexpr std::size_t MESSAGE = std::size_t{33} << 20;
  constexpr std::size_t FITTING = UNFINISHED_MESSAGES_BUDGET / MESSAGE;
  // These announce frames nearly as long as any message may be, and send less of them than a message holds of its
  // own: so many would fill the budget if it counted what frames announce.
  constexpr int LIARS = UNFINISHED_MESSAGES_BUDGET / LONGEST_MESSAGE + 1;
  std::vector<std::unique_ptr<TestClient>> liars;
  for (int count = 0; count < LIARS; ++count) {
    liars.push_back(std::make_unique<TestClient>(server.address()));
    liars.back()->frames().send_raw(header_announcing(Opcode::text, LONGEST_MESSAGE - 1) + std::string(60'000, ' '));
  }
  std::vector<std::unique_ptr<TestClient>> holders;
  // A byte now and then keeps their messages from running out of patience.
  const auto keep_holding = [&] {
    for (const auto& liar : liars) liar->frames().send_raw(" ");
    for (const auto& holder : holders) holder->frames().send({Opcode::continuation, " ", false});
  };
  // Each message is all blanks but for the command at its end, and comes in two frames with a ping between them,
  // which is answered once the server holds the first.
  const auto command = [](std::size_t place) { return fmt::format(R"({{"type":"workspace_list","id":{}}})", place); };
  const Frame first_part = {Opcode::text, std::string(MESSAGE - (1 << 10), ' '), false};

  for (std::size_t count = 0; count < FITTING; ++count) {
    holders.push_back(std::make_unique<TestClient>(server.address()));
    EXPECT_TRUE(holds_first_part(holders.back()->frames(), first_part)) << count << " of " << FITTING << " held";
    keep_holding();
  }
  TestClient passing(server.address());
  EXPECT_FALSE(holds_first_part(passing.frames(), first_part));
  EXPECT_TRUE(passing.frames().is_closed_by_server());
  EXPECT_TRUE(
      server.logs("closed a connection whose message would pass the 1024 MiB that unfinished messages may "
                  "hold\n"));

  for (std::size_t place = 0; place < FITTING; ++place) {
    // Each has had a byte for itself and each that came after it.
    const std::size_t held = MESSAGE - (1 << 10) + (FITTING - place);
    const std::string last = command(place);
    holders[place]->frames().send({Opcode::continuation, std::string(MESSAGE - held - last.size(), ' ') + last, true});
  }
  for (std::size_t place = 0; place < FITTING; ++place) {
    EXPECT_EQ(holders[place]->await("workspaces")["id"], static_cast<int>(place));
  }
  EXPECT_EQ(client.request("workspace_list")["type"], "workspaces");
}

TEST_F(UnfinishedMessages, ThatWouldPassTheBudgetOfUnfinishedOnesEndTheirConnectionWith1009) {
  // ThreadSanitizer takes minutes and gigabytes over the gigabyte that this sends.
  if (IS_SLOW_AT_MOVING_BYTES) GTEST_SKIP() << "too slow under ThreadSanitizer";
  // Each holds the first part of a message that is nearly as long as any may be: so many fit in the budget.
  constexpr std::size_t HOLDERS = UNFINISHED_MESSAGES_BUDGET / LONGEST_MESSAGE;
  const Frame first_part = {Opcode::text, std::string(LONGEST_MESSAGE - (1 << 20), ' '), false};
  std::vector<std::unique_ptr<TestClient>> holders;
  // A byte now and then keeps their messages from running out of patience.
  const auto keep_holding = [&] {
    for (const auto& holder : holders) holder->frames().send({Opcode::continuation, " ", false});
  };

  for (std::size_t count = 0; count < HOLDERS; ++count) {
    holders.push_back(std::make_unique<TestClient>(server.address()));
    EXPECT_TRUE(holds_first_part(holders.back()->frames(), first_part)) << count;
    keep_holding();
  }
  for (int count = 0; count < 3; ++count) {
    TestClient refused(server.address());
    EXPECT_FALSE(holds_first_part(refused.frames(), first_part));
    EXPECT_TRUE(refused.frames().is_closed_by_server());
    keep_holding();
  }
  EXPECT_TRUE(
      server.logs("closed a connection whose message would pass the 1024 MiB that unfinished messages may "
                  "hold\n"));
  if (!IS_INSTRUMENTED) {
    EXPECT_LT(resident_bytes_of(server), UNFINISHED_MESSAGES_BUDGET + (64 << 20));
  }

  // A finished message leaves the budget.
  holders.front()->frames().send({Opcode::continuation, "", true});
  EXPECT_EQ(holders.front()->await("error")["code"], "bad_message");
  TestClient another(server.address());
  EXPECT_TRUE(holds_first_part(another.frames(), first_part));
  EXPECT_EQ(client.request("workspace_list")["type"], "workspaces");
}

TEST(Handshakes, WithABodyAreRefusedWith400AsSoonAsTheirHeadersAreIn) {
  TestServer server;
  for (const std::string_view headers :
       {"Transfer-Encoding: chunked\r\n", "Transfer-Encoding: identity\r\n", "Content-Length: 1\r\n",
        "Content-Length: 1099511627776\r\n", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"}) {
    FrameStream frames(server.address());
    // No byte of the body is sent: the server answers without waiting for one.
    EXPECT_EQ(frames.shake_hands(headers), "HTTP/1.1 400 Bad Request") << headers;
    EXPECT_TRUE(frames.is_closed_by_server()) << headers;
  }
  EXPECT_EQ(FrameStream(server.address()).shake_hands("Content-Length: 0\r\n"), "HTTP/1.1 101 Switching Protocols");
  // A header is read in parts, up to its limit.
  EXPECT_EQ(FrameStream(server.address()).shake_hands("Cookie: " + std::string(60 << 10, 'c') + "\r\n"),
            "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(FrameStream(server.address()).shake_hands("Cookie: " + std::string(70 << 10, 'c') + "\r\n"), "");
  seconds_to_greeting(server);
}

TEST(Handshakes, WhoseOriginIsNotOneOriginAreRefusedAndALengthThatCannotBeReadGets400) {
  TestServer server;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Origin: app://x, http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      // Folded onto a second line.
      {"Origin: app://x\r\n http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: app://korvane\r\nOrigin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"Content-Length: 0\r\nContent-Length: 5\r\n", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: 0\r\nContent-Length: 0\r\n", "HTTP/1.1 400 Bad Request"},
      {"Transfer-Encoding : chunked\r\n", "HTTP/1.1 400 Bad Request"},
      {"Content-Length : 0\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& [headers, status] : cases) {
    FrameStream frames(server.address());
    EXPECT_EQ(frames.shake_hands(headers), status) << headers;
    EXPECT_TRUE(frames.is_closed_by_server()) << headers;
  }
  EXPECT_TRUE(server.logs("refused a connection from the origin app://x, http://evil.example\n"));
  EXPECT_EQ(FrameStream(server.address()).shake_hands("Origin: app://korvane\r\n"), "HTTP/1.1 101 Switching Protocols");
}

TEST(Handshakes, ThatGoOnPastTheirHeadersHoldNoMemoryOfTheServers) {
  constexpr std::size_t SENT = std::size_t{256} << 20;
  TestServer server;
  seconds_to_greeting(server);
  const std::size_t before = resident_bytes_of(server);
  // A chunk's extension has no limit of its own: a server that read on would hold all of it.
  Socket sender = Socket::connect(server.address(), PATIENCE).value();
  ASSERT_TRUE(sender
                  .write(bytes_of("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: S29ydmFuZSB0ZXN0IGtleQ==\r\nSec-WebSocket-Version: 13\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n1;"))
                  .has_value());
  const std::string extension(1 << 20, 'x');
  std::size_t sent = 0;
  while (sent < SENT && sender.write(bytes_of(extension))) sent += extension.size();
  EXPECT_LT(sent, SENT);
  EXPECT_LT(resident_bytes_of(server), before + (4 << 20))
      << (before >> 20) << " MiB before, " << (sent >> 20) << " MiB sent";
  seconds_to_greeting(server);
}

TEST(Handshakes, PassWhatFollowsInTheSameWriteToTheSession) {
  TestServer server;
  // A command alone, and so many that they run on past what the server reads of a handshake at once.
  for (const int commands : {1, 300}) {
    std::vector<Frame> following;
    for (int id = 1; id <= commands; ++id) {
      following.push_back({Opcode::text, fmt::format(R"({{"type":"workspace_list","id":{}}})", id)});
    }
    TestClient client(server.address(), following);
    for (int id = 1; id <= commands; ++id) EXPECT_EQ(client.next()["id"], id) << commands;
  }
  const std::vector<Frame> opening = {{Opcode::text, R"({"type":"open_workspace","device":"rv60","id":7})"}};
  TestClient opener(server.address(), opening);
  EXPECT_EQ(opener.greeting("server_info")["protocol"], 8);
  EXPECT_EQ(opener.next()["type"], "hello");
}

}  // namespace
}  // namespace korvane
