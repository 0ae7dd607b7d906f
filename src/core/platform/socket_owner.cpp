#include "core/platform/socket_owner.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/text.h"

namespace korvane {
namespace {

template <typename T>
using Outcome = Socket::Outcome<T>;

/// Where loopback connections arrive: the kernel gives the loopback device this index in every network namespace.
constexpr std::uint32_t LOOPBACK_DEVICE = 1;
/// IPv4 addresses as an IPv6 socket sees them begin so.
constexpr std::array<std::uint8_t, 12> V4_MAPPED = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr std::size_t V4_BYTES = 4;
constexpr std::size_t V6_BYTES = 16;

std::unexpected<std::error_code> error_of(int number) {
  return std::unexpected(std::error_code(number, std::generic_category()));
}

std::unexpected<std::error_code> last_error() { return error_of(errno); }

std::size_t bytes_of(const SocketAddress& address) { return address.is_v6 ? V6_BYTES : V4_BYTES; }

/// The IPv4 address that this is, or that it maps: none for any other IPv6 address.
std::optional<SocketAddress> as_v4(const SocketAddress& address) {
  if (!address.is_v6) return address;
  if (!std::equal(V4_MAPPED.begin(), V4_MAPPED.end(), address.ip.begin())) return std::nullopt;
  SocketAddress v4 = {.port = address.port};
  std::copy_n(address.ip.begin() + V4_MAPPED.size(), V4_BYTES, v4.ip.begin());
  return v4;
}

/// The IPv6 address that this is, or that maps it.
SocketAddress as_v6(const SocketAddress& address) {
  if (address.is_v6) return address;
  SocketAddress v6 = {.is_v6 = true, .port = address.port};
  std::ranges::copy(V4_MAPPED, v6.ip.begin());
  std::copy_n(address.ip.begin(), V4_BYTES, v6.ip.begin() + V4_MAPPED.size());
  return v6;
}

/// The two ends of a connection in one family: IPv4 where both are or map IPv4 addresses, since an IPv4 connection
/// is found so whether its socket is of IPv4 or of IPv6.
std::pair<SocketAddress, SocketAddress> in_one_family(const SocketAddress& from, const SocketAddress& to) {
  const std::optional<SocketAddress> v4_from = as_v4(from);
  const std::optional<SocketAddress> v4_to = as_v4(to);
  if (v4_from && v4_to) return {*v4_from, *v4_to};
  return {as_v6(from), as_v6(to)};
}

/// A netlink socket, for one question to the kernel. The kernel answers it before the question's send returns.
class KernelLink {
 public:
  static Outcome<KernelLink> open(int protocol) {
    const int descriptor = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (descriptor < 0) return last_error();
    return KernelLink(descriptor);
  }

  KernelLink(KernelLink&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  KernelLink& operator=(KernelLink&&) = delete;
  ~KernelLink() {
    if (descriptor_ >= 0) close(descriptor_);
  }

  /// Sends `request` and returns the first message of the answer, or the error that the answer is.
  Outcome<const nlmsghdr*> ask(nlmsghdr& request) {
    constexpr std::uint32_t SEQUENCE = 1;
    TRY(send(request, SEQUENCE));
    sockaddr_nl kernel = {.nl_family = AF_NETLINK};
    socklen_t sender_size = sizeof kernel;
    const ssize_t size = TEMP_FAILURE_RETRY(recvfrom(descriptor_, answer_.data(), answer_.size(), MSG_DONTWAIT,
                                                     reinterpret_cast<sockaddr*>(&kernel), &sender_size));
    if (size < 0) return last_error();
    const auto* message = reinterpret_cast<const nlmsghdr*>(answer_.data());
    // Only the kernel answers from port 0: no process of another account may write to this socket.
    const bool whole = static_cast<std::size_t>(size) >= sizeof(nlmsghdr) && message->nlmsg_len >= sizeof(nlmsghdr) &&
                       message->nlmsg_len <= static_cast<std::size_t>(size);
    if (kernel.nl_pid != 0 || !whole || message->nlmsg_seq != SEQUENCE) return error_of(EPROTO);
    if (message->nlmsg_type != NLMSG_ERROR) return message;
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return error_of(EPROTO);
    const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
    return error_of(code == 0 ? EPROTO : code);
  }

  /// Sends `request`, which asks for a list, and shows `visit` each message of the answer until its end.
  Outcome<void> dump(nlmsghdr& request, const std::function<void(const nlmsghdr&)>& visit) {
    constexpr std::uint32_t SEQUENCE = 2;
    TRY(send(request, SEQUENCE));
    sockaddr_nl kernel = {.nl_family = AF_NETLINK};
    // The kernel fills parts of up to 32 KiB, of which a smaller buffer would lose the rest.
    constexpr std::size_t PART = 64 << 10;
    const auto part = std::make_unique_for_overwrite<nlmsghdr[]>(PART / sizeof(nlmsghdr));
    while (true) {
      socklen_t sender_size = sizeof kernel;
      const ssize_t size = TEMP_FAILURE_RETRY(
          recvfrom(descriptor_, part.get(), PART, 0, reinterpret_cast<sockaddr*>(&kernel), &sender_size));
      if (size < 0) return last_error();
      if (kernel.nl_pid != 0) return error_of(EPROTO);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(part.get());
      for (auto offset = std::size_t{0}; offset + sizeof(nlmsghdr) <= static_cast<std::size_t>(size);) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(bytes + offset);
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > static_cast<std::size_t>(size) - offset ||
            message->nlmsg_seq != SEQUENCE) {
          return error_of(EPROTO);
        }
        offset += NLMSG_ALIGN(message->nlmsg_len);
        if (message->nlmsg_type == NLMSG_DONE) return {};
        if (message->nlmsg_type == NLMSG_ERROR) {
          if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return error_of(EPROTO);
          const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
          return error_of(code == 0 ? EPROTO : code);
        }
        visit(*message);
      }
    }
  }

 private:
  explicit KernelLink(int descriptor) : descriptor_(descriptor) {}

  /// Sends `request` to the kernel, numbered `sequence`.
  Outcome<void> send(nlmsghdr& request, std::uint32_t sequence) {
    request.nlmsg_seq = sequence;
    sockaddr_nl kernel = {.nl_family = AF_NETLINK};
    const auto* to = reinterpret_cast<const sockaddr*>(&kernel);
    if (TEMP_FAILURE_RETRY(sendto(descriptor_, &request, request.nlmsg_len, 0, to, sizeof kernel)) < 0) {
      return last_error();
    }
    return {};
  }

  int descriptor_;
  alignas(nlmsghdr) std::array<std::uint8_t, 8192> answer_{};
};

struct DiagnosticsRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

DiagnosticsRequest diagnostics_request(int family, std::uint16_t flags) {
  return {.header = {.nlmsg_len = sizeof(DiagnosticsRequest), .nlmsg_type = SOCK_DIAG_BY_FAMILY, .nlmsg_flags = flags},
          .body = {.sdiag_family = static_cast<std::uint8_t>(family),
                   .sdiag_protocol = IPPROTO_TCP,
                   .id = {.idiag_cookie = {INET_DIAG_NOCOOKIE, INET_DIAG_NOCOOKIE}}}};
}

enum class Diagnostics : std::uint8_t { unknown, present, missing };
std::atomic<Diagnostics> diagnostics = Diagnostics::unknown;

/// Whether a failure says that socket diagnostics are missing, or denied to this process as by a sandbox.
bool is_missing(std::error_code error) {
  return error == std::errc::protocol_not_supported || error == std::errc::address_family_not_supported ||
         error == std::errc::no_such_file_or_directory || error == std::errc::permission_denied ||
         error == std::errc::operation_not_permitted;
}

/// Whether the kernel has socket diagnostics for TCP. A list of its sockets in no state comes at once, empty.
Outcome<bool> ask_for_diagnostics() {
  auto link = KernelLink::open(NETLINK_SOCK_DIAG);
  if (!link) return is_missing(link.error()) ? Outcome<bool>(false) : std::unexpected(link.error());
  DiagnosticsRequest request = diagnostics_request(AF_INET, NLM_F_REQUEST | NLM_F_DUMP);
  const Outcome<const nlmsghdr*> answer = link->ask(request.header);
  if (answer) return true;
  return is_missing(answer.error()) ? Outcome<bool>(false) : std::unexpected(answer.error());
}

Outcome<bool> has_diagnostics() {
  if (const Diagnostics known = diagnostics.load(std::memory_order_relaxed); known != Diagnostics::unknown) {
    return known == Diagnostics::present;
  }
  const bool present = TRY(ask_for_diagnostics());
  diagnostics.store(present ? Diagnostics::present : Diagnostics::missing, std::memory_order_relaxed);
  return present;
}

/// The TCP socket at `own` connected to `peer`, or with a peer of port 0, the listener that a packet from `peer` to
/// `own` would reach, as socket diagnostics find it by a packet that arrives on `device`. Where its state is not
/// `open_state`, its owner is not known.
Outcome<std::optional<LocalSocket>> ask_diagnostics(KernelLink& link, const SocketAddress& own,
                                                    const SocketAddress& peer, std::uint32_t device,
                                                    std::uint8_t open_state) {
  DiagnosticsRequest request = diagnostics_request(own.is_v6 ? AF_INET6 : AF_INET, NLM_F_REQUEST);
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = htons(own.port);
  request.body.id.idiag_dport = htons(peer.port);
  request.body.id.idiag_if = device;
  std::memcpy(request.body.id.idiag_src, own.ip.data(), bytes_of(own));
  std::memcpy(request.body.id.idiag_dst, peer.ip.data(), bytes_of(peer));
  const Outcome<const nlmsghdr*> answer = link.ask(request.header);
  if (!answer && answer.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  const nlmsghdr& message = *TRY(answer);
  if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return error_of(EPROTO);
  }
  const auto& found = *static_cast<const inet_diag_msg*>(NLMSG_DATA(&message));
  // A socket that is closing may be shown as root's.
  if (found.idiag_state != open_state) return LocalSocket{};
  return LocalSocket{found.idiag_uid};
}

/// A line of the kernel's socket tables.
struct TableEntry {
  SocketAddress own;
  SocketAddress peer;
  std::string_view state;
  std::optional<std::uint32_t> owner;
};

constexpr std::string_view ESTABLISHED = "01";
constexpr std::string_view LISTENING = "0A";

/// Reads an address of the kernel's socket tables, "0100007F:1F0F": the address as 32-bit words in this machine's
/// byte order, each in eight hexadecimal digits, and the port in four.
std::optional<SocketAddress> parse_table_address(std::string_view text, bool is_v6) {
  constexpr std::size_t WORD_DIGITS = 8;
  const std::size_t words = is_v6 ? 4 : 1;
  if (text.size() != words * WORD_DIGITS + 5 || text[words * WORD_DIGITS] != ':') return std::nullopt;
  SocketAddress address = {.is_v6 = is_v6};
  for (std::size_t word = 0; word < words; ++word) {
    std::uint32_t value = 0;
    const std::string_view digits = text.substr(word * WORD_DIGITS, WORD_DIGITS);
    if (std::from_chars(digits.begin(), digits.end(), value, 16).ptr != digits.end()) return std::nullopt;
    std::memcpy(&address.ip[word * 4], &value, sizeof value);
  }
  const std::string_view port = text.substr(words * WORD_DIGITS + 1);
  if (std::from_chars(port.begin(), port.end(), address.port, 16).ptr != port.end()) return std::nullopt;
  return address;
}

/// Shows `visit` the lines of one table, whose fields are a number, the socket's own address, its peer's, its state,
/// three more and its owner's account, until it returns true.
Outcome<void> read_table(bool v6, const std::function<bool(const TableEntry&)>& visit) {
  constexpr std::size_t OWNER_FIELD = 7;
  std::ifstream lines(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  if (!lines.is_open()) return last_error();
  std::string line;
  std::getline(lines, line);  // The headings.
  while (std::getline(lines, line)) {
    std::vector<std::string_view> fields = split(line, ' ');
    std::erase(fields, std::string_view());
    if (fields.size() <= OWNER_FIELD) continue;
    const auto own = parse_table_address(fields[1], v6);
    const auto peer = parse_table_address(fields[2], v6);
    if (!own || !peer) continue;
    if (visit({*own, *peer, fields[3], parse_number<std::uint32_t>(fields[OWNER_FIELD])})) return {};
  }
  return {};
}

bool is_same(const SocketAddress& a, const SocketAddress& b) { return a.ip == b.ip && a.port == b.port; }

/// A connection as the tables show it: its own address and port, then its peer's.
using TableKey = std::tuple<std::array<std::uint8_t, 16>, std::uint16_t, std::array<std::uint8_t, 16>, std::uint16_t>;

TableKey key_of(const SocketAddress& own, const SocketAddress& peer) { return {own.ip, own.port, peer.ip, peer.port}; }

/// Each connection, given as its own end and its peer's in one family, as the tables show it. IPv4 ones are looked for
/// in the table of IPv4 first, then as IPv6 sockets see them; one reading of each table answers all.
Outcome<std::vector<std::optional<LocalSocket>>> connections_in_tables(
    std::span<const std::pair<SocketAddress, SocketAddress>> ends) {
  std::vector<std::optional<LocalSocket>> found(ends.size());
  std::map<TableKey, std::size_t> wanted;
  const auto visit = [&](const TableEntry& entry) {
    const auto match = wanted.find(key_of(entry.own, entry.peer));
    if (match == wanted.end()) return false;
    found[match->second] = LocalSocket{entry.state == ESTABLISHED ? entry.owner : std::nullopt};
    wanted.erase(match);
    return wanted.empty();
  };
  for (std::size_t index = 0; index < ends.size(); ++index) {
    if (!ends[index].first.is_v6) wanted.emplace(key_of(ends[index].first, ends[index].second), index);
  }
  if (!wanted.empty()) TRY(read_table(false, visit));
  wanted.clear();
  for (std::size_t index = 0; index < ends.size(); ++index) {
    if (!found[index]) wanted.emplace(key_of(as_v6(ends[index].first), as_v6(ends[index].second)), index);
  }
  if (!wanted.empty()) TRY(read_table(true, visit));
  return found;
}

/// Every listener that could take a connection to `address`: on it, or on all addresses of its family, or for an IPv4
/// address on all of IPv6, which may take IPv4 as well.
Outcome<std::optional<LocalSocket>> listener_in_tables(const SocketAddress& address) {
  std::vector<std::optional<std::uint32_t>> owners;
  const auto visit = [&](const TableEntry& entry, const SocketAddress& wanted) {
    const SocketAddress any = {.is_v6 = wanted.is_v6, .port = wanted.port};
    if (entry.state == LISTENING && (is_same(entry.own, wanted) || is_same(entry.own, any))) {
      owners.push_back(entry.owner);
    }
    return false;
  };
  if (!address.is_v6) TRY(read_table(false, [&](const TableEntry& entry) { return visit(entry, address); }));
  const SocketAddress v6 = as_v6(address);
  TRY(read_table(true, [&](const TableEntry& entry) { return visit(entry, v6); }));
  if (owners.empty()) return std::nullopt;
  const bool agree = std::ranges::all_of(owners, [&](const auto& owner) { return owner == owners.front(); });
  return LocalSocket{agree ? owners.front() : std::nullopt};
}

/// The socket that holds `address` in the tables, as `find_holder` finds it, but for one that is only bound.
Outcome<std::optional<LocalSocket>> holder_in_tables(const SocketAddress& address) {
  std::optional<LocalSocket> listening;
  std::optional<LocalSocket> other;
  const auto visit = [&](const TableEntry& entry, const SocketAddress& wanted) {
    const SocketAddress any = {.is_v6 = wanted.is_v6, .port = wanted.port};
    if (!is_same(entry.own, wanted) && !is_same(entry.own, any)) return false;
    if (entry.state == LISTENING) {
      listening = LocalSocket{entry.owner};
    } else if (!other || !other->owner) {
      other = LocalSocket{entry.state == ESTABLISHED ? entry.owner : std::nullopt};
    }
    return listening.has_value();
  };
  if (!address.is_v6) TRY(read_table(false, [&](const TableEntry& entry) { return visit(entry, address); }));
  if (!listening) TRY(read_table(true, [&](const TableEntry& entry) { return visit(entry, as_v6(address)); }));
  return listening ? listening : other;
}

/// The same from socket diagnostics, which also list sockets that are only bound.
Outcome<std::optional<LocalSocket>> holder_in_diagnostics(const SocketAddress& address) {
  // A socket that is bound but neither listens nor connects; older kernels do not list them.
  constexpr std::uint32_t BOUND_INACTIVE = 13;
  std::optional<LocalSocket> listening;
  std::optional<LocalSocket> other;
  for (const bool v6 : {false, true}) {
    if (v6 == false && address.is_v6) continue;
    const SocketAddress wanted = v6 ? as_v6(address) : address;
    const SocketAddress any = {.is_v6 = v6, .port = wanted.port};
    KernelLink link = TRY(KernelLink::open(NETLINK_SOCK_DIAG));
    DiagnosticsRequest request = diagnostics_request(v6 ? AF_INET6 : AF_INET, NLM_F_REQUEST | NLM_F_DUMP);
    request.body.idiag_states = ~0U;
    TRY(link.dump(request.header, [&](const nlmsghdr& message) {
      if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return;
      const auto& found = *static_cast<const inet_diag_msg*>(NLMSG_DATA(&message));
      SocketAddress own = {.is_v6 = v6, .port = ntohs(found.id.idiag_sport)};
      std::memcpy(own.ip.data(), found.id.idiag_src, bytes_of(own));
      if (!is_same(own, wanted) && !is_same(own, any)) return;
      if (found.idiag_state == TCP_LISTEN) {
        listening = LocalSocket{found.idiag_uid};
      } else if (!other || !other->owner) {
        const bool is_open = found.idiag_state == TCP_ESTABLISHED || found.idiag_state == TCP_SYN_SENT ||
                             found.idiag_state == BOUND_INACTIVE;
        other = LocalSocket{is_open ? std::optional(found.idiag_uid) : std::nullopt};
      }
    }));
    if (listening) return listening;
  }
  return other;
}

}  // namespace

Outcome<std::vector<std::optional<LocalSocket>>> find_connections(std::span<const ConnectionEnds> connections,
                                                                  SocketLookup lookup) {
  std::vector<std::pair<SocketAddress, SocketAddress>> ends;
  ends.reserve(connections.size());
  for (const ConnectionEnds& connection : connections) ends.push_back(in_one_family(connection.from, connection.to));
  if (lookup == SocketLookup::tables || !TRY(has_diagnostics())) return connections_in_tables(ends);
  KernelLink link = TRY(KernelLink::open(NETLINK_SOCK_DIAG));
  std::vector<std::optional<LocalSocket>> found;
  found.reserve(ends.size());
  for (const auto& [own, peer] : ends) {
    // A socket bound to a device is found only by a packet from that device: the one of a link-local address's scope.
    std::optional<LocalSocket> socket = TRY(ask_diagnostics(link, own, peer, LOOPBACK_DEVICE, TCP_ESTABLISHED));
    if (!socket && own.scope != 0 && own.scope != LOOPBACK_DEVICE) {
      socket = TRY(ask_diagnostics(link, own, peer, own.scope, TCP_ESTABLISHED));
    }
    found.push_back(socket);
  }
  return found;
}

Outcome<std::optional<LocalSocket>> find_connection(const SocketAddress& from, const SocketAddress& to,
                                                    SocketLookup lookup) {
  const ConnectionEnds ends[] = {{.from = from, .to = to}};
  return TRY(find_connections(ends, lookup)).front();
}

Outcome<std::optional<LocalSocket>> find_listener(const SocketAddress& address, SocketLookup lookup) {
  const SocketAddress own = as_v4(address).value_or(address);
  if (lookup == SocketLookup::tables || !TRY(has_diagnostics())) return listener_in_tables(own);
  // No connection comes from port 0, so only a listener can be found.
  const SocketAddress client = {.is_v6 = own.is_v6, .ip = own.ip};
  KernelLink link = TRY(KernelLink::open(NETLINK_SOCK_DIAG));
  return ask_diagnostics(link, own, client, LOOPBACK_DEVICE, TCP_LISTEN);
}

Outcome<std::optional<LocalSocket>> find_holder(const SocketAddress& address, SocketLookup lookup) {
  const SocketAddress own = as_v4(address).value_or(address);
  if (lookup == SocketLookup::tables || !TRY(has_diagnostics())) return holder_in_tables(own);
  return holder_in_diagnostics(own);
}

Outcome<bool> is_own_address(const SocketAddress& address) {
  const SocketAddress target = as_v4(address).value_or(address);
  KernelLink link = TRY(KernelLink::open(NETLINK_ROUTE));
  alignas(nlmsghdr) std::array<std::uint8_t, 128> request{};
  auto& header = *reinterpret_cast<nlmsghdr*>(request.data());
  header = {.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)), .nlmsg_type = RTM_GETROUTE, .nlmsg_flags = NLM_F_REQUEST};
  auto& route = *static_cast<rtmsg*>(NLMSG_DATA(&header));
  route = {.rtm_family = static_cast<std::uint8_t>(target.is_v6 ? AF_INET6 : AF_INET),
           .rtm_dst_len = static_cast<std::uint8_t>(bytes_of(target) * 8)};
  const auto append = [&](std::uint16_t type, const void* value, std::size_t size) {
    auto* attribute = reinterpret_cast<rtattr*>(request.data() + NLMSG_ALIGN(header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(size);
    std::memcpy(RTA_DATA(attribute), value, size);
    header.nlmsg_len = NLMSG_ALIGN(header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  };
  append(RTA_DST, target.ip.data(), bytes_of(target));
  if (target.is_v6 && target.scope != 0) append(RTA_OIF, &target.scope, sizeof target.scope);
  const Outcome<const nlmsghdr*> answer = link.ask(header);
  if (!answer && (answer.error() == std::errc::network_unreachable || answer.error() == std::errc::host_unreachable)) {
    return false;
  }
  const nlmsghdr& message = *TRY(answer);
  if (message.nlmsg_type != RTM_NEWROUTE || message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return error_of(EPROTO);
  return static_cast<const rtmsg*>(NLMSG_DATA(&message))->rtm_type == RTN_LOCAL;
}

bool is_out_of_descriptors(std::error_code error) {
  return error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system;
}

}  // namespace korvane
