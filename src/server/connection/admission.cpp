#include "server/connection/admission.h"

#include <map>
#include <thread>

#include "core/clock.h"
#include "core/locked.h"
#include "core/log.h"
#include "core/platform/process.h"
#include "core/platform/socket_owner.h"
#include "core/thread.h"
#include "server/connection/pending_connections.h"
#include "server/connection/websocket.h"

namespace korvane {
namespace {

constexpr auto DESCRIPTORS_PAUSE = 100ms;
/// How often the refusals of one account, or of one address, are logged at most.
constexpr auto REFUSALS_LOG_PAUSE = 1s;
/// How long a thread for the counts that the system would not start is not asked for again.
constexpr auto START_PAUSE = 100ms;
/// How many accounts and addresses are counted apart: the refusals of any more are counted together.
constexpr std::size_t MOST_COUNTED = 64;
/// Where those are counted, and all loopback addresses, which every account of this machine may connect from.
const Sender OTHERS = {.address = {0xFF}};
const Sender LOOPBACK = {.address = {127}};

/// "51,203".
std::string with_thousands(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t end = digits.size(); end > 3; end -= 3) digits.insert(end - 3, 1, ',');
  return digits;
}

/// "in the last second", "in the last 21 seconds".
std::string span_of(Clock::duration counted) {
  const auto seconds = std::chrono::round<std::chrono::seconds>(counted).count();
  return seconds <= 1 ? "in the last second" : fmt::format("in the last {} seconds", seconds);
}

/// Logs refusals at most once a second for each account, or for each address where the account is not known: the
/// first at once, those that follow within the second as a count once it has passed. A thread of its own writes the
/// counts, so that they are written when the refusals stop too. Where the system would start it no thread, the
/// refusals are counted meanwhile, the next of them tries again, and the count says how long it was counted for.
class Refusals {
 public:
  static Refusals& instance() {
    static Refusals& refusals = *new Refusals;  // Never destroyed: its thread goes on to the end.
    return refusals;
  }

  /// `first` is the line of a refusal that is logged at once; `from` says whom it came from in a count's line.
  void add(const Sender& sender, std::string_view first, std::string_view from) {
    {
      auto counts = counts_.lock();
      start_writing();
      // Many accounts of a user's namespace, or many addresses, share one count.
      const bool is_counted = counts->size() < MOST_COUNTED || counts->contains(sender);
      const auto [count, is_new] = counts->try_emplace(is_counted ? sender : OTHERS);
      if (!is_counted) from = "more accounts and addresses";
      if (!is_new) {
        ++count->second.more;
        return;
      }
      count->second.since = Clock::now();
      count->second.from = from;
    }
    counted_.notify_one();
    log_line("{}", first);
  }

 private:
  struct Count {
    Clock::time_point since;
    std::uint64_t more = 0;  ///< Since the last line.
    std::string from;
  };

  Refusals() = default;

  /// Unless the thread runs, or was refused a moment ago. Called with the lock of `counts_` held.
  void start_writing() {
    if (is_writing_ || Clock::now() < next_start_) return;
    is_writing_ = try_spawn_lasting_thread("refusals", lasting_loop([this] { return write_counts(); })).has_value();
    if (!is_writing_) next_start_ = Clock::now() + START_PAUSE;
  }

  /// One turn of the thread: waits until a count is due, and writes the counts that are. A count that a panic leaves
  /// unwritten is written in a later turn, for the whole span that it was counted over.
  bool write_counts() {
    std::vector<std::string> lines;
    {
      auto counts = counts_.lock();
      counts.wait(counted_, [&] { return !counts->empty(); });
      Clock::time_point due = Clock::time_point::max();
      for (const auto& [sender, count] : *counts) due = std::min(due, count.since + REFUSALS_LOG_PAUSE);
      counts.wait_for(counted_, due - Clock::now(), [] { return false; });
      const Clock::time_point now = Clock::now();
      const auto is_due = [&](const Count& count) { return now >= count.since + REFUSALS_LOG_PAUSE; };
      // Every line first, and then, with no more memory to find, the counts that they give.
      for (const auto& [sender, count] : *counts) {
        if (!is_due(count) || count.more == 0) continue;
        lines.push_back(fmt::format("refused {} connection{} from {} {}", with_thousands(count.more),
                                    count.more == 1 ? "" : "s", count.from, span_of(now - count.since)));
      }
      for (auto count = counts->begin(); count != counts->end();) {
        if (!is_due(count->second)) {
          ++count;
        } else if (count->second.more == 0) {
          count = counts->erase(count);
        } else {
          count->second.more = 0;
          count->second.since = now;
          ++count;
        }
      }
    }
    for (const std::string& line : lines) log_line("{}", line);
    return true;
  }

  Locked<std::map<Sender, Count>> counts_;
  bool is_writing_ = false;       ///< Whether the thread that writes the counts runs. Under the lock of `counts_`.
  Clock::time_point next_start_;  ///< When it may be tried again. Under the lock of `counts_`.
  std::condition_variable counted_;
};

void refused_account(std::uint32_t account) {
  const std::string from = fmt::format("another account (uid {})", account);
  Refusals::instance().add({.account = account}, fmt::format("refused a connection from {}", from), from);
}

/// `why` follows the first line.
void refused_unknown(const SocketAddress& peer, std::string_view why = "") {
  const std::string address = to_string(peer);
  const std::string first = fmt::format("refused a connection from {}, whose account cannot be found{}", address, why);
  if (peer.is_loopback()) {
    return Refusals::instance().add(LOOPBACK, first, "loopback addresses, whose account cannot be found,");
  }
  Refusals::instance().add({.address = peer.ip}, first,
                           fmt::format("{}, whose account cannot be found,", address.substr(0, address.rfind(':'))));
}

bool is_trusted_account(std::uint32_t account) { return account == user_id() || account == 0; }

/// Whether the peer may go on, and its account where it was found, given the socket that the kernel found at its
/// address. That is a socket of this machine, which must be of a trusted account; a peer that it does not find is let
/// in only from another machine to a listener beyond loopback.
Socket::Outcome<Admission> decide(const SocketAddress& peer, const SocketAddress& local,
                                  const std::optional<LocalSocket>& found) {
  if (found) {
    const std::optional<std::uint32_t> owner = found->owner;
    if (owner && is_trusted_account(*owner)) return Admission{.admitted = true, .account = owner};
    if (owner) {
      refused_account(*owner);
    } else {
      refused_unknown(peer);
    }
    return Admission{.admitted = false, .account = owner};
  }
  // Of this machine and not found: it has gone, or is bound to a device that it does not come from.
  if (local.is_loopback() || peer.is_loopback() || TRY(is_own_address(peer))) {
    refused_unknown(peer);
    return Admission{};
  }
  return Admission{.admitted = true};
}

Socket::Outcome<Admission> decide(const SocketAddress& peer, const SocketAddress& local) {
  return decide(peer, local, TRY(find_connection(peer, local)));
}

}  // namespace

bool is_admitted(const SocketAddress& peer, const SocketAddress& local) { return admission_of(peer, local).admitted; }

Admission admission_of(const SocketAddress& peer, const SocketAddress& local) {
  const auto deadline = Clock::now() + WebSocket::HANDSHAKE_PATIENCE;
  auto decided = decide(peer, local);
  // Without a descriptor to spare the kernel cannot be asked, which is waited out as a failed accept is.
  while (!decided && is_out_of_descriptors(decided.error()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(DESCRIPTORS_PAUSE);
    decided = decide(peer, local);
  }
  if (decided) return *decided;
  refused_unknown(peer, fmt::format(": {}", decided.error().message()));
  return {};
}

std::vector<Admission> admissions_of(std::span<const ConnectionEnds> connections) {
  const Socket::Outcome<std::vector<std::optional<LocalSocket>>> found = find_connections(connections);
  std::vector<Admission> admissions;
  admissions.reserve(connections.size());
  for (std::size_t index = 0; index < connections.size(); ++index) {
    const auto& [peer, local] = connections[index];
    Socket::Outcome<Admission> decided = found ? decide(peer, local, (*found)[index]) : std::unexpected(found.error());
    // One lookup at a time is left to wait, or to say why it failed.
    admissions.push_back(decided ? *decided : admission_of(peer, local));
  }
  return admissions;
}

void refuse_ended(const SocketAddress& peer, const SocketAddress& local) {
  if (local.is_loopback() || peer.is_loopback() || is_own_address(peer).value_or(true)) refused_unknown(peer);
}

}  // namespace korvane
