#include <fstream>

#include <pwd.h>
#include <unistd.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "core/panic.h"
#include "core/text.h"
#include "support/eventually.h"
#include "support/own_network.h"
#include "support/server_test.h"
#include "support/source_revision.h"

namespace korvane {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

constexpr std::size_t LONGEST_MESSAGE = 64 << 20;

/// Connects to the host and port given, from the source address (if not empty) and bound to the device (if not empty),
/// asks for the upgrade with the origin (if not empty), and prints the response's status line.
constexpr const char* HANDSHAKE_IN_PYTHON = R"(
import socket, sys
host, port, source, device, origin = (sys.argv[1:] + [""] * 5)[:5]
stream = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
if device:
    stream.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
if source:
    stream.bind((source, 0))
stream.settimeout(30)
stream.connect((host, int(port)))
stream.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key: S29ydmFuZSB0ZXN0IGtleQ==\r\nSec-WebSocket-Version: 13\r\n" +
               (f"Origin: {origin}\r\n".encode() if origin else b"") + b"\r\n")
response = b""
while b"\r\n" not in response:
    more = stream.recv(4096)
    if not more:
        break
    response += more
print(response.split(b"\r\n")[0].decode())
)";

/// Listens on the host and port given, prints the port, and waits to be ended.
constexpr const char* LISTENER_IN_PYTHON = R"(
import socket, sys, time
listener = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET)
listener.bind((sys.argv[1], int(sys.argv[2])))
listener.listen()
print(listener.getsockname()[1], flush=True)
time.sleep(600)
)";

/// Listens on the host and port given, prints the port, and answers each WebSocket handshake as a Korvane server
/// would begin: with a message "server_info", then waits for the client to close, or closes at once where the third
/// argument is "then close".
constexpr const char* SERVER_INFO_IN_PYTHON = R"(
import base64, hashlib, socket, sys
listener = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET)
listener.bind((sys.argv[1], int(sys.argv[2])))
listener.listen()
print(listener.getsockname()[1], flush=True)
while True:
    stream, _ = listener.accept()
    stream.settimeout(10)
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            more = stream.recv(4096)
            if not more:
                break
            request += more
        key = [line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:")][0]
        accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
        if sys.argv[3:] == ["then close"]:
            # Held back until the close, so that the socket is closing before its client reads a byte.
            stream.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        stream.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        text = b'{"type":"server_info","protocol":8}'
        stream.sendall(bytes([0x81, len(text)]) + text)
        while sys.argv[3:] != ["then close"] and stream.recv(4096):
            pass
    except (OSError, IndexError):
        pass
    stream.close()
)";

/// Listens on the host and port given, prints the port, and closes each connection as soon as it accepts it.
constexpr const char* CLOSER_IN_PYTHON = R"(
import socket, sys
listener = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET)
listener.bind((sys.argv[1], int(sys.argv[2])))
listener.listen()
print(listener.getsockname()[1], flush=True)
while True:
    listener.accept()[0].close()
)";

/// Binds a client's socket to the host and port given, connects it to a listener of its own, prints the port that it
/// holds, and waits to be ended.
constexpr const char* BOUND_CLIENT_IN_PYTHON = R"(
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
client = socket.socket()
client.bind((sys.argv[1], int(sys.argv[2])))
client.connect(listener.getsockname())
print(client.getsockname()[1], flush=True)
time.sleep(600)
)";

/// Binds 127.0.0.1 and [::1] at the port given, or at a free one where that is 0, prints the port, and then goes on
/// listening as the account named, as a web server of users' pages does once root has started it.
constexpr const char* ROOT_WEB_SERVER_IN_PYTHON = R"(
import pwd, os, socket, sys, time
account = pwd.getpwnam(sys.argv[1])
v4 = socket.socket()
v4.bind(("127.0.0.1", int(sys.argv[2])))
v6 = socket.socket(socket.AF_INET6)
v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
v6.bind(("::1", v4.getsockname()[1]))
for listener in (v4, v6):
    listener.listen()
os.setgroups([])
os.setgid(account.pw_gid)
os.setuid(account.pw_uid)
print(v4.getsockname()[1], flush=True)
time.sleep(600)
)";

/// The command that runs a program as `account`, or as the test's own where that is null.
std::vector<std::string> as_account(const passwd* account, std::vector<std::string> command) {
  if (!account) return command;
  std::vector<std::string> wrapped = {"/usr/bin/setpriv", fmt::format("--reuid={}", account->pw_uid),
                                      fmt::format("--regid={}", account->pw_gid), "--clear-groups"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

/// Where a client connects from, and what it says.
struct Client {
  const passwd* account = nullptr;  ///< The test's own where null.
  std::string source;
  std::string device;
  std::string origin;
};

/// The status line that a client in Python gets in answer to its handshake.
std::string handshake_status(const SocketAddress& server, const Client& client) {
  const TempDir scratch;
  std::string host = to_string(server).substr(0, to_string(server).rfind(':'));
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  ChildProcess program(
      as_account(client.account, {"/usr/bin/python3", "-c", HANDSHAKE_IN_PYTHON, host, std::to_string(server.port),
                                  client.source, client.device, client.origin}),
      {}, scratch / "console");
  EXPECT_EQ(program.wait(), 0) << read_file(scratch / "console").value_or("");
  return std::string(trim(read_file(scratch / "console").value_or("")));
}

/// A listening socket of an account, in a program of that account, or of the test's own where that is null.
class ListenerOf {
 public:
  /// On `port` of `host`, or on a free one where `port` is 0. `program` is Python that listens there and prints its
  /// port; `option` is its third argument.
  ListenerOf(const passwd* account, std::string_view host, std::uint16_t port = 0,
             const char* program = LISTENER_IN_PYTHON, const std::string& option = "")
      : program_(
            as_account(account, {"/usr/bin/python3", "-c", program, std::string(host), std::to_string(port), option}),
            {}, scratch_ / "console") {
    std::optional<std::uint16_t> listening;
    EXPECT_TRUE(eventually([&] {
      const std::string console = read_file(scratch_ / "console").value_or("");
      listening = console.ends_with('\n') ? parse_number<std::uint16_t>(trim(console)) : std::nullopt;
      return listening || program_.exit_status();
    }));
    port_ = listening.value_or(0);
    EXPECT_NE(port_, 0) << read_file(scratch_ / "console").value_or("");
  }

  std::uint16_t port() const { return port_; }

 private:
  TempDir scratch_;
  ChildProcess program_;
  std::uint16_t port_ = 0;
};

/// A listening socket of the test's own account.
Socket listener_on(std::string_view address) {
  const SocketAddress where = SocketAddress::parse(address).value();
  Socket listener = Socket::create_for(where).value();
  EXPECT_TRUE(listener.bind(where) && listener.listen()) << address;
  return listener;
}

const passwd& nobody() {
  const passwd* const account = getpwnam("nobody");
  if (!account) panic("this machine has no account \"nobody\"");
  return *account;
}

const passwd& daemon_account() {
  const passwd* const account = getpwnam("daemon");
  if (!account) panic("this machine has no account \"daemon\"");
  return *account;
}

/// Makes the server run as `account`, which gets its data folder.
void run_as(TestServer& server, const passwd& account) {
  const Path shell =
      server.data().write("as_account.sh", fmt::format("#!/bin/sh\nexec /usr/bin/setpriv --reuid={} --regid={} "
                                                       "--clear-groups '{}'\n",
                                                       account.pw_uid, account.pw_gid, server.executable().string()));
  fs::permissions(shell, fs::perms::owner_exec | fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  server.executable() = shell;
  for (const auto& entry : fs::recursive_directory_iterator(server.data().path())) {
    EXPECT_EQ(lchown(entry.path().c_str(), account.pw_uid, account.pw_gid), 0) << entry.path();
  }
  EXPECT_EQ(chown(server.data().path().c_str(), account.pw_uid, account.pw_gid), 0);
}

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
  const SourceRevision revision = source_revision();
  const std::string expected[] = {
      R"({"type":"server_info","protocol":8,"version":"6.0.19","commit":")" + revision.commit + R"(","date":")" +
          revision.date + R"(","script_api":3,"sdk":"0.2.8"})",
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
  const Socket page_server = listener_on("127.0.0.1:0");
  const std::uint16_t port = page_server.local_address().port;
  const Socket page_server_v6 = listener_on(fmt::format("[::1]:{}", port));
  for (const std::string& origin : {fmt::format("http://localhost:{}", port), fmt::format("http://127.0.0.1:{}", port),
                                    std::string("app://korvane")}) {
    EXPECT_THAT(FrameStream(server.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)), HasSubstr(" 101 "))
        << origin;
  }
  FrameStream page(server.address());
  EXPECT_EQ(page.shake_hands("Origin: https://example.com\r\n"), "HTTP/1.1 403 Forbidden");
  EXPECT_FALSE(page.receive());
  EXPECT_TRUE(server.logs("refused a connection from the origin https://example.com\n"));
}

TEST_F(Sessions, AreRefusedToFilesAndExtensionsOfBrowsersAndToPagesThatNothingServes) {
  // A port that nothing listens on, and none else takes meanwhile.
  Socket unserved = Socket::create_for(*SocketAddress::parse("127.0.0.1:0")).value();
  ASSERT_TRUE(unserved.bind(*SocketAddress::parse("127.0.0.1:0")));
  const std::uint16_t port = unserved.local_address().port;
  for (const std::string& origin :
       {std::string("file://"), std::string("chrome-extension://x"), std::string("moz-extension://x"),
        std::string("null"), fmt::format("http://localhost:{}", port), fmt::format("http://127.0.0.1:{}", port),
        // Schemes of browsers' own, which no list of refused ones could ever hold whole.
        std::string("safari-extension://x"),
        std::string("ipfs://bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi"),
        std::string("ws://localhost"), std::string("wss://evil.example"), std::string("resource://gre"),
        std::string("chrome-search://local-ntp"), std::string("edge://newtab"), std::string("brave://settings"),
        std::string("moz-icon://x"), std::string("android-app://com.example")}) {
    EXPECT_EQ(FrameStream(server.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)),
              "HTTP/1.1 403 Forbidden")
        << origin;
    EXPECT_TRUE(server.logs(fmt::format("refused a connection from the origin {}\n", origin)));
  }
}

TEST_F(Sessions, AreRefusedToPagesThatOtherAccountsServeOnLoopback) {
  // Only root may start a program as another account, as CI does.
  if (geteuid() != 0) GTEST_SKIP() << "Only root can serve a page as another account.";
  const ListenerOf on_v4(&nobody(), "127.0.0.1");
  const ListenerOf on_v6(&nobody(), "::1");
  // A page of the owner's, but on the other family of loopback, where a browser tries first, another account serves.
  const Socket own_v4 = listener_on("127.0.0.1:0");
  const ListenerOf beside(&nobody(), "::1", own_v4.local_address().port);
  const std::string refused[] = {
      fmt::format("http://127.0.0.1:{}", on_v4.port()),      fmt::format("http://localhost:{}", on_v4.port()),
      fmt::format("http://evil.localhost:{}", on_v4.port()), fmt::format("HTTPS://127.1.2.3:{}", on_v4.port()),
      fmt::format("http://[::1]:{}", on_v6.port()),          fmt::format("http://LOCALHOST:{}", on_v6.port()),
      fmt::format("http://localhost:{}", beside.port()),
  };
  for (const std::string& origin : refused) {
    EXPECT_EQ(FrameStream(server.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)),
              "HTTP/1.1 403 Forbidden")
        << origin;
    EXPECT_TRUE(server.logs(fmt::format("refused a connection from the origin {}\n", origin)));
  }
  EXPECT_THAT(FrameStream(server.address()).shake_hands(fmt::format("Origin: http://127.0.0.1:{}\r\n", beside.port())),
              HasSubstr(" 101 "));
}

TEST_F(Sessions, AreRefusedToPagesThatAnotherAccountServedOnTheOtherLoopbackAddress) {
  if (geteuid() != 0) GTEST_SKIP() << "Only root can serve a page as another account.";
  // Where a browser fetched "localhost" from [::1], another account's page there, whose listener has since closed:
  // at the server's own port, and at one where the owner's own page listens on 127.0.0.1 alone.
  const std::uint16_t own_port = server.address().port;
  const Socket own_v4 = listener_on("127.0.0.1:0");
  const std::uint16_t page_port = own_v4.local_address().port;
  for (const std::uint16_t port : {own_port, page_port}) ListenerOf left(&nobody(), "::1", port);
  const std::string refused[] = {
      fmt::format("http://localhost:{}", own_port),
      fmt::format("http://127.0.0.1:{}", own_port),  // The server serves no pages.
      fmt::format("http://localhost:{}", page_port),
      fmt::format("http://app.localhost:{}", page_port),
  };
  for (const std::string& origin : refused) {
    EXPECT_EQ(FrameStream(server.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)),
              "HTTP/1.1 403 Forbidden")
        << origin;
    EXPECT_TRUE(server.logs(fmt::format("refused a connection from the origin {}\n", origin)));
  }
  // The owner's page on both addresses, and the one on 127.0.0.1 by its address.
  const Socket both_v4 = listener_on("127.0.0.1:0");
  const Socket both_v6 = listener_on(fmt::format("[::1]:{}", both_v4.local_address().port));
  for (const std::string& origin : {fmt::format("http://localhost:{}", both_v4.local_address().port),
                                    fmt::format("http://127.0.0.1:{}", page_port)}) {
    EXPECT_THAT(FrameStream(server.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)), HasSubstr(" 101 "))
        << origin;
  }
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
  EXPECT_EQ(handshake_status(server.address(), {}), "HTTP/1.1 101 Switching Protocols");
  // Only root may start a client as another account, as CI does.
  if (geteuid() != 0) return;
  EXPECT_EQ(handshake_status(server.address(), {.account = &nobody()}), "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(server.logs(fmt::format("refused a connection from another account (uid {})\n", nobody().pw_uid)));
}

TEST(OtherAccounts, AreRefusedFromEveryAddressOfThisMachine) {
  struct Case {
    const char* listen;  ///< The server's address, with its port left out.
    const char* host;    ///< Where the client connects.
    Client client;
    const char* status;
  };
  const passwd* const stranger = &nobody();
  constexpr const char* REFUSED = "HTTP/1.1 403 Forbidden";
  constexpr const char* GREETED = "HTTP/1.1 101 Switching Protocols";
  const Case cases[] = {
      // Over loopback, from an address of the machine's that is not loopback.
      {"127.0.0.1", "127.0.0.1", {.account = stranger, .source = OWN_V4}, REFUSED},
      {"127.0.0.1", "127.0.0.1", {.source = OWN_V4}, GREETED},
      {"[::1]", "::1", {.account = stranger, .source = OWN_V6}, REFUSED},
      {"[::1]", "::1", {.source = OWN_V6}, GREETED},
      // IPv4 as an IPv6 listener sees it, and an address of the machine's on a listener on all of them.
      {"[::]", "127.0.0.1", {.account = stranger, .source = OWN_V4}, REFUSED},
      {"[::]", OWN_V4, {.account = stranger}, REFUSED},
      {"[::]", OWN_V6, {.account = stranger, .source = OWN_V6}, REFUSED},
      {"[::]", OWN_V6, {.source = OWN_V6}, GREETED},
      {"0.0.0.0", OWN_V4, {.account = stranger, .source = OWN_V4}, REFUSED},
      {"0.0.0.0", OWN_V4, {}, GREETED},
      // A socket bound to a device is found only from that device, and one of another than loopback not at all.
      {"0.0.0.0", "127.0.0.1", {.account = stranger, .device = "lo"}, REFUSED},
      {"0.0.0.0", OWN_V4, {.account = stranger, .device = OWN_DEVICE}, REFUSED},
      {OWN_V4, OWN_V4, {.account = stranger}, REFUSED},
      {OWN_V4, OWN_V4, {.account = stranger, .source = "127.0.0.1"}, REFUSED},
      {OWN_V4, OWN_V4, {}, GREETED},
  };
  const bool ran = run_in_own_network([&] {
    TestServer server;
    std::string listening = "127.0.0.1";
    for (const auto& [listen, host, client, status] : cases) {
      if (listen != listening) {
        listening = listen;
        server.environment()["KORVANE_LISTEN"] = fmt::format("{}:{}", listen, server.address().port);
        server.start();
      }
      const std::string bracketed = std::string_view(host).contains(':') ? fmt::format("[{}]", host) : host;
      const SocketAddress target = SocketAddress::parse(fmt::format("{}:{}", bracketed, server.address().port)).value();
      const std::size_t logged = server.console().size();
      EXPECT_EQ(handshake_status(target, client), status)
          << "listening on " << listen << ", a client of " << (client.account ? "nobody" : "the test's account")
          << " from " << (client.source.empty() ? "anywhere" : client.source) << " on " << to_string(target)
          << (client.device.empty() ? "" : " bound to " + client.device);
      if (status != REFUSED) continue;
      // Where it binds to a device other than loopback, the kernel does not find its socket. A refusal that follows
      // another within a second is logged in a count.
      const std::string refusal = client.device == OWN_DEVICE
                                      ? std::string(", whose account cannot be found")
                                      : fmt::format("another account (uid {})", stranger->pw_uid);
      EXPECT_TRUE(eventually([&] { return server.console().substr(logged).contains(refusal); })) << refusal;
    }
  });
  if (!ran) GTEST_SKIP() << "Only root can make a network namespace.";
}

TEST(OtherAccounts, AreRefusedThePagesThatTheyServeOnTheUsualPorts) {
  const bool ran = run_in_own_network([] {
    TestServer server;
    const ListenerOf http(&nobody(), "127.0.0.1", 80);
    const Socket https = listener_on("[::]:443");
    for (const char* origin :
         {"http://localhost", "HTTP://LOCALHOST:80", "http://127.0.0.1", "http://evil.localhost"}) {
      EXPECT_EQ(FrameStream(server.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)),
                "HTTP/1.1 403 Forbidden")
          << origin;
    }
    for (const char* origin :
         {"https://localhost", "https://127.0.0.1", "https://[::1]", "https://app.localhost:443"}) {
      EXPECT_THAT(FrameStream(server.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)), HasSubstr(" 101 "))
          << origin;
    }
  });
  if (!ran) GTEST_SKIP() << "Only root can make a network namespace.";
}

TEST(Origins, OfLocalhostNeedOnlyIPv4WhereLoopbackHasNoIPv6) {
  const bool ran = run_in_own_network([] {
    std::ofstream("/proc/sys/net/ipv6/conf/lo/disable_ipv6") << "1\n";
    ASSERT_FALSE(Socket::create_for(*SocketAddress::parse("[::1]:0"))->bind(*SocketAddress::parse("[::1]:0")));
    TestServer server;
    const Socket page = listener_on("127.0.0.1:0");
    const std::uint16_t port = page.local_address().port;
    EXPECT_THAT(FrameStream(server.address()).shake_hands(fmt::format("Origin: http://localhost:{}\r\n", port)),
                HasSubstr(" 101 "));
    EXPECT_EQ(FrameStream(server.address()).shake_hands(fmt::format("Origin: http://[::1]:{}\r\n", port)),
              "HTTP/1.1 403 Forbidden");
  });
  if (!ran) GTEST_SKIP() << "Only root can make a network namespace.";
}

TEST(Origins, OfPagesThatRootsWebServerServesAreTrustedOnlyByAServerOfRoots) {
  const bool ran = run_in_own_network([] {
    TestServer server({}, [](TestServer& server) { run_as(server, daemon_account()); });
    TestServer of_root;
    // A web server that root starts, at a free port and at the usual one, then serves another account's pages.
    for (const std::uint16_t port : {0, 80}) {
      const ListenerOf web(nullptr, "nobody", port, ROOT_WEB_SERVER_IN_PYTHON);
      const std::string at = port == 0 ? fmt::format(":{}", web.port()) : "";
      for (const std::string& origin : {fmt::format("http://localhost{}", at), fmt::format("http://127.0.0.1{}", at)}) {
        EXPECT_EQ(FrameStream(server.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)),
                  "HTTP/1.1 403 Forbidden")
            << origin;
        EXPECT_TRUE(server.logs(fmt::format("refused a connection from the origin {}\n", origin)));
        EXPECT_THAT(FrameStream(of_root.address()).shake_hands(fmt::format("Origin: {}\r\n", origin)),
                    HasSubstr(" 101 "))
            << origin;
      }
    }
    // The server's own account's page is trusted all the same.
    const ListenerOf own(&daemon_account(), "127.0.0.1");
    EXPECT_THAT(FrameStream(server.address()).shake_hands(fmt::format("Origin: http://127.0.0.1:{}\r\n", own.port())),
                HasSubstr(" 101 "));
  });
  if (!ran) GTEST_SKIP() << "Only root can make a network namespace.";
}

TEST(OtherAccounts, CannotStandInForTheServerBeforeItStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "Only root can serve as another account.";
  const ListenerOf impostor(&nobody(), "127.0.0.1", 0, SERVER_INFO_IN_PYTHON);
  const std::string address = fmt::format("127.0.0.1:{}", impostor.port());
  ASSERT_EQ(FrameStream(*SocketAddress::parse(address)).shake_hands(), "HTTP/1.1 101 Switching Protocols");

  const TempDir data;
  ChildProcess start({TestServer::program(), "--listen", address}, {{"KORVANE_DATA_DIR", data.path()}},
                     data / "console");
  EXPECT_EQ(start.wait(), 3);
  const std::string reason =
      fmt::format("not starting: {} is held by another account (uid {})\n", address, nobody().pw_uid);
  EXPECT_THAT(read_file(data / "console").value_or(""), EndsWith(reason));
  EXPECT_THAT(read_file(data / "logs/korvane.log").value_or(""), EndsWith(reason));
}

TEST(OtherAccounts, ThatHoldTheAddressAreNamedWhereNoConnectionOfTheirsStays) {
  if (geteuid() != 0) GTEST_SKIP() << "Only root can serve as another account.";
  const std::string reason = fmt::format(" is held by another account (uid {})\n", nobody().pw_uid);
  // One that greets as a server does and closes, one that closes each connection at once, and a client's socket.
  const ListenerOf greeter(&nobody(), "127.0.0.1", 0, SERVER_INFO_IN_PYTHON, "then close");
  const ListenerOf closer(&nobody(), "127.0.0.1", 0, CLOSER_IN_PYTHON);
  const ListenerOf client(&nobody(), "127.0.0.1", 0, BOUND_CLIENT_IN_PYTHON);
  for (const std::uint16_t port : {greeter.port(), closer.port(), client.port()}) {
    const std::string address = fmt::format("127.0.0.1:{}", port);
    const TempDir data;
    ChildProcess start({TestServer::program(), "--listen", address}, {{"KORVANE_DATA_DIR", data.path()}},
                       data / "console");
    EXPECT_EQ(start.wait(), 3) << address;
    EXPECT_THAT(read_file(data / "console").value_or(""), EndsWith(fmt::format("not starting: {}{}", address, reason)));
  }
}

TEST(IdleConnections, AreClosedAndShutNoClientOut) {
  TestServer server({}, [](TestServer& server) { limit_open_files(server, 64, 128); });
  EXPECT_TRUE(server.logs("open files: at most 128\n"));
  // More than the descriptors allow, though each holds only its socket until its handshake. The server runs out of
  // them: then it fails to accept, or waits to accept while it cannot look up whose they are.
  std::vector<FrameStream> idle;
  for (int count = 0; count < 160; ++count) idle.emplace_back(server.address());
  EXPECT_TRUE(eventually([&] { return server.open_files() + 8 >= 128; }));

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
