// The check of who may connect, among many connections.
#include "bench.h"
#include "core/platform/process.h"
#include "core/platform/socket_owner.h"

namespace korvane {
namespace {

KORVANE_BENCH(account_lookup) {
  constexpr int RUNS = 200;
  // As many as the descriptors allow, each connection taking two, up to 10,000.
  const std::uint64_t descriptors = raise_open_file_limit();
  const std::uint64_t spare = std::min<std::uint64_t>(1'000, descriptors / 2);
  const int connections = static_cast<int>(std::min<std::uint64_t>(10'000, (descriptors - spare) / 2));
  const SocketAddress any_port = SocketAddress::parse("127.0.0.1:0").value();
  Socket listener = Socket::create_for(any_port).value();
  bench::require(listener.bind(any_port) && listener.listen(), "a listener");
  std::vector<Socket> ends;
  ends.reserve(2 * connections);
  for (int count = 0; count < connections; ++count) {
    ends.push_back(Socket::connect(listener.local_address(), 1s).value());
    ends.push_back(listener.accept().value());
  }
  // The tables list the sockets in no order that tells where this one is.
  const SocketAddress peer = ends.back().peer_address();
  const SocketAddress local = ends.back().local_address();
  const auto lookup_seconds = [&](SocketLookup lookup) {
    return bench::seconds(
               [&] {
                 for (int run = 0; run < RUNS; ++run) {
                   const auto found = find_connection(peer, local, lookup);
                   bench::require(found && *found && (*found)->owner == user_id(), "the client's own account");
                 }
               },
               3) /
           RUNS;
  };
  const double tables = lookup_seconds(SocketLookup::tables);
  const double best = lookup_seconds(SocketLookup::best);
  bench::at_most(fmt::format("the account of a connection, among {}", connections), best * 1e6, 100, "µs",
                 fmt::format("from the tables in /proc: {:.1f} ms", tables * 1e3));
}

}  // namespace
}  // namespace korvane
