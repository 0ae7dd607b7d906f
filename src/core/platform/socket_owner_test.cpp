#include "core/platform/socket_owner.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

namespace korvane {
namespace {

SocketAddress address(std::string_view text) { return SocketAddress::parse(text).value(); }

Socket listen_on(const SocketAddress& where) {
  Socket listener = Socket::create_for(where).value();
  EXPECT_TRUE(listener.bind(where) && listener.listen()) << to_string(where);
  return listener;
}

SocketAddress with_port(std::string_view host, std::uint16_t port) { return address(fmt::format("{}:{}", host, port)); }

constexpr SocketLookup LOOKUPS[] = {SocketLookup::best, SocketLookup::tables};

TEST(SocketOwner, IsThatOfAConnectionOfEitherFamilyUntilItCloses) {
  // A listener on every IPv6 address sees an IPv4 client as ::ffff:127.0.0.1.
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:0", "127.0.0.1"}, {"[::1]:0", "[::1]"}, {"[::]:0", "127.0.0.1"}, {"[::]:0", "[::ffff:127.0.0.1]"}};
  for (const auto& [listen, client_host] : cases) {
    Socket listener = listen_on(address(listen));
    std::optional<Socket> client = Socket::connect(with_port(client_host, listener.local_address().port), 1s).value();
    const Socket served = listener.accept().value();
    const SocketAddress peer = served.peer_address();
    for (const SocketLookup lookup : LOOKUPS) {
      const auto found = find_connection(peer, served.local_address(), lookup).value();
      ASSERT_TRUE(found) << to_string(peer);
      EXPECT_EQ(found->owner, geteuid()) << to_string(peer);
      // The server's own end is another socket, of the same account.
      EXPECT_EQ(find_connection(served.local_address(), peer, lookup).value().value().owner, geteuid());
    }

    client.reset();
    for (const SocketLookup lookup : LOOKUPS) {
      const auto found = find_connection(peer, served.local_address(), lookup).value();
      ASSERT_TRUE(found) << to_string(peer);
      EXPECT_EQ(found->owner, std::nullopt) << to_string(peer);
    }
  }
}

TEST(SocketOwner, OfAConnectionThatThisMachineDoesNotHaveIsNone) {
  const Socket listener = listen_on(address("127.0.0.1:0"));
  const SocketAddress local = listener.local_address();
  for (const SocketLookup lookup : LOOKUPS) {
    EXPECT_EQ(find_connection(address("203.0.113.9:40000"), local, lookup).value(), std::nullopt);
    EXPECT_EQ(find_connection(address("[2001:db8::9]:40000"), address("[::1]:4911"), lookup).value(), std::nullopt);
  }
}

TEST(SocketOwner, IsThatOfTheListenerThatALoopbackClientReaches) {
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"127.0.0.1:0", {"127.0.0.1"}},
      {"127.0.0.1:0", {"[::ffff:127.0.0.1]"}},
      {"0.0.0.0:0", {"127.0.0.1", "127.3.2.1"}},
      {"[::1]:0", {"[::1]"}},
      {"[::]:0", {"[::1]", "127.0.0.1", "127.3.2.1"}},
  };
  for (const auto& [listen, hosts] : cases) {
    std::optional<Socket> listener = listen_on(address(listen));
    const std::uint16_t port = listener->local_address().port;
    for (const char* host : hosts) {
      for (const SocketLookup lookup : LOOKUPS) {
        const auto found = find_listener(with_port(host, port), lookup).value();
        ASSERT_TRUE(found) << listen << " " << host;
        EXPECT_EQ(found->owner, geteuid()) << listen << " " << host;
      }
    }
    listener.reset();
    for (const char* host : hosts) {
      for (const SocketLookup lookup : LOOKUPS) {
        EXPECT_EQ(find_listener(with_port(host, port), lookup).value(), std::nullopt) << listen << " " << host;
      }
    }
  }
}

TEST(SocketOwner, OfAListenerIsNotThatOfAConnectionToItsPort) {
  Socket listener = listen_on(address("127.0.0.1:0"));
  const SocketAddress served = listener.local_address();
  const Socket client = Socket::connect(served, 1s).value();
  // Only the listener has the port of the address, and of the client, none listens.
  EXPECT_EQ(find_listener(client.local_address()).value(), std::nullopt);
  EXPECT_EQ(find_listener(served).value().value().owner, geteuid());
}

TEST(SocketOwner, OfManyConnectionsIsFoundInOneLookup) {
  Socket listener = listen_on(address("127.0.0.1:0"));
  std::vector<Socket> clients;
  std::vector<Socket> served;
  std::vector<ConnectionEnds> ends = {{.from = address("203.0.113.9:40000"), .to = listener.local_address()}};
  for (int count = 0; count < 3; ++count) {
    clients.push_back(Socket::connect(listener.local_address(), 1s).value());
    served.push_back(listener.accept().value());
    ends.push_back({.from = served.back().peer_address(), .to = served.back().local_address()});
  }
  clients.pop_back();
  for (const SocketLookup lookup : LOOKUPS) {
    const std::vector<std::optional<LocalSocket>> found = find_connections(ends, lookup).value();
    ASSERT_EQ(found.size(), ends.size());
    EXPECT_EQ(found[0], std::nullopt);
    EXPECT_EQ(found[1].value().owner, geteuid());
    EXPECT_EQ(found[2].value().owner, geteuid());
    // One that closes is known, but not whose it is.
    EXPECT_EQ(found[3].value().owner, std::nullopt);
  }
}

TEST(SocketOwner, OfWhatHoldsAnAddressIsThatOfItsListenerOrOfAClientBoundToIt) {
  std::optional<Socket> listener = listen_on(address("127.0.0.1:0"));
  const SocketAddress held = listener->local_address();
  const Socket client = Socket::connect(held, 1s).value();
  for (const SocketLookup lookup : LOOKUPS) {
    EXPECT_EQ(find_holder(held, lookup).value().value().owner, geteuid());
    EXPECT_EQ(find_holder(client.local_address(), lookup).value().value().owner, geteuid());
    EXPECT_EQ(find_holder(with_port("127.0.0.1", 1), lookup).value(), std::nullopt);
  }
  const std::optional<Socket> on_all = listen_on(address("[::]:0"));
  EXPECT_EQ(find_holder(with_port("127.0.0.1", on_all->local_address().port)).value().value().owner, geteuid());
}

TEST(OwnAddresses, AreThoseOfLoopbackAndOfTheNetworkDevices) {
  for (const char* own : {"127.0.0.1:1", "127.9.8.7:1", "[::1]:1", "[::ffff:127.0.0.1]:1"}) {
    EXPECT_TRUE(is_own_address(address(own)).value()) << own;
  }
  ifaddrs* devices = nullptr;
  ASSERT_EQ(getifaddrs(&devices), 0);
  for (const ifaddrs* device = devices; device; device = device->ifa_next) {
    if (!device->ifa_addr || (device->ifa_addr->sa_family != AF_INET && device->ifa_addr->sa_family != AF_INET6)) {
      continue;
    }
    SocketAddress own = {.is_v6 = device->ifa_addr->sa_family == AF_INET6};
    if (own.is_v6) {
      const auto& native = *reinterpret_cast<const sockaddr_in6*>(device->ifa_addr);
      std::memcpy(own.ip.data(), &native.sin6_addr, sizeof native.sin6_addr);
      own.scope = native.sin6_scope_id;
    } else {
      std::memcpy(own.ip.data(), &reinterpret_cast<const sockaddr_in*>(device->ifa_addr)->sin_addr, 4);
    }
    EXPECT_TRUE(is_own_address(own).value()) << device->ifa_name << " " << to_string(own);
  }
  freeifaddrs(devices);
  for (const char* other : {"203.0.113.9:1", "[2001:db8::9]:1", "[::ffff:203.0.113.9]:1"}) {
    EXPECT_FALSE(is_own_address(address(other)).value()) << other;
  }
}

}  // namespace
}  // namespace korvane
