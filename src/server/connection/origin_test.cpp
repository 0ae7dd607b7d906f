/*
 * Checks which origins may open a connection, first from their text alone, then against real
 * sockets on loopback. The early tests need no listener, since a text is turned into addresses, or
 * refused, before any socket is looked up. The later ones listen under the account that runs them,
 * because a page's admission depends on who holds its addresses at that moment.
 * `is_trusted_origin` keeps nothing between calls, so opening or closing a socket changes the next
 * answer.
 */
#include "server/connection/origin.h"

#include <gmock/gmock.h>

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Turns the addresses into text, so that a failed match prints them readably and the order, IPv4
// before IPv6, is compared too.
std::vector<std::string> servers_of(std::string_view origin) {
  std::vector<std::string> texts;
  for (const SocketAddress& address : loopback_servers_of(origin)) texts.push_back(to_string(address));
  return texts;
}

TEST(Origin, OfAPageOnLoopbackNamesTheAddressesItCameFrom) {
  EXPECT_THAT(servers_of("http://localhost"), ElementsAre("127.0.0.1:80", "[::1]:80"));
  EXPECT_THAT(servers_of("https://LOCALHOST"), ElementsAre("127.0.0.1:443", "[::1]:443"));
  EXPECT_THAT(servers_of("http://evil.localhost:8000"), ElementsAre("127.0.0.1:8000", "[::1]:8000"));
  EXPECT_THAT(servers_of("HTTP://127.0.0.1:8000"), ElementsAre("127.0.0.1:8000"));
  EXPECT_THAT(servers_of("https://127.8.9.1"), ElementsAre("127.8.9.1:443"));
  EXPECT_THAT(servers_of("http://[::1]:3000"), ElementsAre("[::1]:3000"));
  // 7F00:1 holds the bytes of 127.0.0.1. The mapped address stays an IPv6 one here; it is put back
  // into IPv4 only when compared with a listener.
  EXPECT_THAT(servers_of("http://[::FFFF:7F00:1]"), ElementsAre("[::ffff:127.0.0.1]:80"));
  for (const char* origin : {"null",
                             "https://example.com",
                             "http://localhost.example.com",
                             "http://notlocalhost",
                             "http://.localhost",
                             "http://127.0.0.1.example.com",
                             "http://localhost:80@example.com",
                             "http://example.com/.localhost",
                             "http://192.168.1.4:8080",
                             "http://0.0.0.0",
                             "http://[::]",
                             "http://[::2]",
                             "http://",
                             "http://localhost:",
                             "http://localhost:0",
                             "http://localhost:65536",
                             "http://localhost:8000/",
                             "http://[::1",
                             "http://[::1]x",
                             "ws://localhost",
                             "file://",
                             "app://localhost"}) {
    EXPECT_THAT(servers_of(origin), IsEmpty()) << origin;
  }
}

// Only for texts known to parse: `value()` throws on one that does not.
SocketAddress address_of(std::string_view text) { return SocketAddress::parse(text).value(); }

/// An address where the tests' server is taken to listen, which no origin of these tests names.
const SocketAddress ELSEWHERE = address_of("127.0.0.1:1");

TEST(Origin, AdmitsTheSchemesOfApplicationsAndNoOtherOfBrowsers) {
  for (const char* origin : {"app://korvane", "tauri://localhost", "APP://main", "app://korvane:8000", "app://[::1]"}) {
    EXPECT_TRUE(is_trusted_origin(origin, ELSEWHERE)) << origin;
  }
  for (const char* origin :
       {"safari-extension://x", "ipfs://bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", "ws://localhost",
        "wss://evil.example", "resource://gre", "chrome-search://local-ntp", "edge://newtab", "brave://settings",
        "moz-icon://x", "android-app://com.example", "null", "file://", "FILE://", "chrome-extension://x",
        "moz-extension://x", "safari-web-extension://x", "https://example.com", "HTTP://example.com", "", "korvane",
        "://x", "Korvane-App://main", "application://x", "app", "app:/x",
        // Not one origin, whatever it begins with.
        "app://x, http://evil.example", "app://x http://evil.example", "app://x\r\n http://evil.example",
        "app://korvane/", "app://korvane:", "app://[::1", "tauri://local host"}) {
    EXPECT_FALSE(is_trusted_origin(origin, ELSEWHERE)) << origin;
  }
}

// Binds at once, without the waiting that the server's own function of this name does. The caller
// must keep the returned socket, since the address is free again once it is destroyed.
Socket listen_on(std::string_view where) {
  const SocketAddress address = address_of(where);
  Socket listener = Socket::create_for(address).value();
  EXPECT_TRUE(listener.bind(address) && listener.listen()) << where;
  return listener;
}

TEST(Origin, OfAPageOnLoopbackIsAdmittedWhileThisAccountServesItAtEveryAddressItNames) {
  // Optional, so that the test can close the socket midway with `reset`.
  std::optional<Socket> server = listen_on("127.0.0.1:0");
  const std::uint16_t port = server->local_address().port;
  for (const std::string& origin : {fmt::format("http://127.0.0.1:{}", port), fmt::format("HTTP://127.0.0.1:{}", port),
                                    fmt::format("http://[::ffff:7f00:1]:{}", port)}) {
    EXPECT_TRUE(is_trusted_origin(origin, ELSEWHERE)) << origin;
  }
  // A name stands for [::1] too, which nothing listens on: another account could.
  for (const std::string& origin :
       {fmt::format("http://localhost:{}", port), fmt::format("http://app.localhost:{}", port),
        fmt::format("http://127.0.0.2:{}", port), fmt::format("http://[::1]:{}", port)}) {
    EXPECT_FALSE(is_trusted_origin(origin, ELSEWHERE)) << origin;
  }
  // The same port on the other family completes what a localhost name stands for. The machine
  // needs an IPv6 loopback address for this test; without one, [::1] would be left out of the
  // check and IPv4 alone would decide.
  std::optional<Socket> on_v6 = listen_on(fmt::format("[::1]:{}", port));
  for (const std::string& origin :
       {fmt::format("http://localhost:{}", port), fmt::format("HTTPS://LocalHost:{}", port),
        fmt::format("http://app.localhost:{}", port), fmt::format("http://[::1]:{}", port)}) {
    EXPECT_TRUE(is_trusted_origin(origin, ELSEWHERE)) << origin;
  }
  server.reset();
  EXPECT_FALSE(is_trusted_origin(fmt::format("http://localhost:{}", port), ELSEWHERE));
  EXPECT_FALSE(is_trusted_origin(fmt::format("http://127.0.0.1:{}", port), ELSEWHERE));
  EXPECT_TRUE(is_trusted_origin(fmt::format("http://[::1]:{}", port), ELSEWHERE));
  on_v6.reset();
  EXPECT_FALSE(is_trusted_origin(fmt::format("http://[::1]:{}", port), ELSEWHERE));
}

TEST(Origin, AtAnAddressThatThisServerListensOnIsRefused) {
  // This account listens on both addresses of loopback at the port, as it would if it served pages there.
  const Socket on_v4 = listen_on("127.0.0.1:0");
  const std::uint16_t port = on_v4.local_address().port;
  const Socket on_v6 = listen_on(fmt::format("[::1]:{}", port));
  const struct {
    std::string_view listening;  ///< With the port left out.
    std::string_view origin;     ///< Likewise.
    bool admitted;
  } cases[] = {
      {"127.0.0.1", "http://127.0.0.1", false},
      {"127.0.0.1", "http://localhost", false},
      {"127.0.0.1", "https://evil.localhost", false},
      {"127.0.0.1", "http://[::ffff:127.0.0.1]", false},
      {"127.0.0.1", "http://127.0.0.2", false},  // Nothing listens there.
      {"127.0.0.1", "http://[::1]", true},
      {"[::ffff:127.0.0.1]", "http://127.0.0.1", false},
      {"0.0.0.0", "http://127.0.0.1", false},
      {"0.0.0.0", "http://localhost", false},
      {"0.0.0.0", "http://[::1]", true},
      {"[::]", "http://127.0.0.1", false},
      {"[::]", "http://[::1]", false},
      {"[::]", "http://localhost", false},
      {"[::1]", "http://[::1]", false},
      {"[::1]", "http://localhost", false},
      {"[::1]", "http://127.0.0.1", true},
  };
  for (const auto& [listening, origin, admitted] : cases) {
    // No socket is opened for this address; it is only compared. Both sides get the same port,
    // because with different ones no case would count as the server's own.
    const SocketAddress server = address_of(fmt::format("{}:{}", listening, port));
    EXPECT_EQ(is_trusted_origin(fmt::format("{}:{}", origin, port), server), admitted)
        << origin << " on a server that listens on " << listening;
  }
}

}  // namespace
}  // namespace korvane
