#include "core/platform/socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace korvane {
namespace {

TEST(SocketOwner, IsThatOfAConnectionOfEitherFamilyUntilItCloses) {
  // A listener on every IPv6 address sees an IPv4 client as ::ffff:127.0.0.1.
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:0", "127.0.0.1"}, {"[::1]:0", "[::1]"}, {"[::]:0", "127.0.0.1"}};
  for (const auto& [listen, client_host] : cases) {
    const SocketAddress address = *SocketAddress::parse(listen);
    Socket listener = Socket::create_for(address).value();
    ASSERT_TRUE(listener.bind(address) && listener.listen());
    const auto target = SocketAddress::parse(fmt::format("{}:{}", client_host, listener.local_address().port));
    std::optional<Socket> client = Socket::connect(*target, 1s).value();
    const Socket served = listener.accept().value();
    const SocketAddress peer = served.peer_address();
    EXPECT_TRUE(peer.is_loopback()) << to_string(peer);
    EXPECT_EQ(owner_of_connection(peer, served.local_address()).value(), geteuid()) << to_string(peer);

    client.reset();
    EXPECT_EQ(owner_of_connection(peer, served.local_address()).value(), std::nullopt) << to_string(peer);
  }
}

}  // namespace
}  // namespace korvane
