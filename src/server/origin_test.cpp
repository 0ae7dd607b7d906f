/*
 * Checks which loopback addresses an origin stands for, and which origins are admitted. The first
 * two tests depend on the text of the origin alone. The last one opens real listeners on ports
 * that the system picks, then closes one of them to see the same origins refused.
 */
#include "server/origin.h"

#include <gmock/gmock.h>

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Turns the addresses into text, which keeps their order and reads well in a failure.
std::vector<std::string> servers_of(std::string_view origin) {
  std::vector<std::string> texts;
  for (const SocketAddress& address : loopback_servers_of(origin)) texts.push_back(to_string(address));
  return texts;
}

TEST(Origin, OfAPageOnLoopbackNamesTheAddressesItCameFrom) {
  EXPECT_THAT(servers_of("http://localhost"), ElementsAre("127.0.0.1:80", "[::1]:80"));
  EXPECT_THAT(servers_of("https://LOCALHOST"), ElementsAre("127.0.0.1:443", "[::1]:443"));
  // Any name below "localhost" counts as loopback, whatever stands before the dot.
  EXPECT_THAT(servers_of("http://evil.localhost:8000"), ElementsAre("127.0.0.1:8000", "[::1]:8000"));
  EXPECT_THAT(servers_of("HTTP://127.0.0.1:8000"), ElementsAre("127.0.0.1:8000"));
  EXPECT_THAT(servers_of("https://127.8.9.1"), ElementsAre("127.8.9.1:443"));
  EXPECT_THAT(servers_of("http://[::1]:3000"), ElementsAre("[::1]:3000"));
  EXPECT_THAT(servers_of("http://[::FFFF:7F00:1]"), ElementsAre("[::ffff:127.0.0.1]:80"));
  // None of these gives an address: names that merely contain "localhost", hosts outside loopback,
  // ports that are empty, zero or above 65535, anything after the authority, a broken bracket, and
  // schemes other than "http" and "https".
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

TEST(Origin, AdmitsApplicationsButNoFileNorExtensionOfABrowser) {
  // The scheme is lowered before it is checked, so capitals do no harm.
  for (const char* origin : {"app://korvane", "tauri://localhost", "Korvane-App://main"}) {
    EXPECT_TRUE(is_trusted_origin(origin)) << origin;
  }
  // "null", "korvane" and the empty text lack "://", "://x" has an empty scheme, and a scheme may
  // not begin with a digit, as "1app" does.
  for (const char* origin :
       {"null", "file://", "FILE://", "chrome-extension://x", "moz-extension://x", "safari-web-extension://x",
        "https://example.com", "HTTP://example.com", "", "korvane", "://x", "1app://x"}) {
    EXPECT_FALSE(is_trusted_origin(origin)) << origin;
  }
}

// Listens for as long as the returned socket lives. With port 0 the system picks a free port,
// which the caller reads back from the local address.
Socket listen_on(std::string_view where) {
  const SocketAddress address = SocketAddress::parse(where).value();
  Socket listener = Socket::create_for(address).value();
  EXPECT_TRUE(listener.bind(address) && listener.listen()) << where;
  return listener;
}

TEST(Origin, OfAPageOnLoopbackIsAdmittedWhileThisAccountServesIt) {
  // Optional, so that the listener can be closed halfway through the test.
  std::optional<Socket> server = listen_on("127.0.0.1:0");
  const std::uint16_t port = server->local_address().port;
  for (const std::string& origin :
       {fmt::format("http://localhost:{}", port), fmt::format("HTTPS://LocalHost:{}", port),
        fmt::format("http://app.localhost:{}", port), fmt::format("http://127.0.0.1:{}", port),
        fmt::format("http://[::ffff:7f00:1]:{}", port)}) {
    EXPECT_TRUE(is_trusted_origin(origin)) << origin;
  }
  // Another address of loopback, which nothing listens on.
  EXPECT_FALSE(is_trusted_origin(fmt::format("http://127.0.0.2:{}", port)));
  EXPECT_FALSE(is_trusted_origin(fmt::format("http://[::1]:{}", port)));

  const Socket on_v6 = listen_on("[::1]:0");
  EXPECT_TRUE(is_trusted_origin(fmt::format("http://[::1]:{}", on_v6.local_address().port)));
  // Closes the IPv4 listener. An origin that nobody serves is refused.
  server.reset();
  EXPECT_FALSE(is_trusted_origin(fmt::format("http://localhost:{}", port)));
  EXPECT_FALSE(is_trusted_origin(fmt::format("http://127.0.0.1:{}", port)));
}

}  // namespace
}  // namespace korvane
