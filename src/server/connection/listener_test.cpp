/*
 * Checks how the listening address is put together from arguments and environment, which texts are
 * refused as addresses, and how failures to listen read. `listen_address` only completes a text
 * and never judges it; `listen_on` is where a bad one is refused. The last test holds a real
 * loopback port.
 */
#include "server/connection/listener.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/scope_exit.h"

namespace korvane {
namespace {

// The last option decides even when no value follows it: `--listen=6000 --listen` gives the
// environment's 5000, not 6000. An empty `--listen=` is a value, so it gives the defaults. 70000
// is above the highest port, 65535, so it is taken for a host.
TEST(ListenAddress, ComesFromTheLastOptionOrTheEnvironmentAndIsCompleted) {
  const ScopeExit restore([] { unsetenv("KORVANE_LISTEN"); });
  const struct {
    std::vector<std::string_view> arguments;
    const char* variable;
    std::string_view address;
  } cases[] = {
      {{}, "", "127.0.0.1:4911"},
      {{}, " 5000 ", "127.0.0.1:5000"},
      {{}, "70000", "70000:4911"},
      {{"--listen="}, "5000", "127.0.0.1:4911"},
      {{"--listen=6000", "--listen"}, "5000", "127.0.0.1:5000"},
      {{"--listen", "127.0.0.1:6000", "other", "--listen=127.0.0.1:7000"}, "5000", "127.0.0.1:7000"},
      {{"--listen", "0.0.0.0"}, "", "0.0.0.0:4911"},
      {{"--listen", "::1"}, "", "[::1]:4911"},
      {{"--listen", "[::1]"}, "", "[::1]:4911"},
      {{"--listen", "[::1]:80"}, "", "[::1]:80"},
      {{"--listen", "[::1"}, "", "[::1:4911"},
  };
  for (const auto& [arguments, variable, address] : cases) {
    setenv("KORVANE_LISTEN", variable, 1);
    EXPECT_EQ(listen_address(arguments), address);
  }
}

TEST(ListenAddress, IsALiteralWithAPort) {
  for (const char* text :
       {"localhost:4911", "70000:4911", "127.0.0.1:+80", "127.0.0.1:65536", "::1:80", "[::1%x]:80"}) {
    EXPECT_EQ(listen_on(text).error(), fmt::format("{}: invalid socket address syntax", text));
  }
  EXPECT_EQ(to_string(SocketAddress::parse("0.0.0.0:80")->for_local_client()), "127.0.0.1:80");
  EXPECT_EQ(to_string(SocketAddress::parse("[::]:80")->for_local_client()), "[::1]:80");
}

TEST(Listener, SaysWhyItCannotListen) {
  // Port 0 lets the system pick a free one, so the real port must be read back. The socket has to
  // outlive the checks below, since its hold on the port is what they see.
  const Socket holder = listen_on("127.0.0.1:0").value();
  const std::string taken = to_string(holder.local_address());
  EXPECT_EQ(another_server_answers(taken).error(), taken + " is held by something that does not speak this protocol");
  EXPECT_EQ(listen_on(taken).error(), taken + " stayed busy");
  EXPECT_EQ(listen_on("192.0.2.1:4911").error(),
            "could not listen on 192.0.2.1:4911: Cannot assign requested address (os error 99)");
}

}  // namespace
}  // namespace korvane
