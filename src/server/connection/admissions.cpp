#include "server/connection/admissions.h"

#include <atomic>
#include <set>

#include "core/locked.h"
#include "core/platform/process.h"
#include "core/platform/socket_owner.h"
#include "core/scope_exit.h"
#include "core/thread.h"
#include "server/connection/admission.h"
#include "server/connection/listener.h"
#include "server/connection/pending_connections.h"

namespace korvane {
namespace {

/// How many connections may wait for their handshake at once: from one sender, and from all but the server's own
/// account together, which never take more than a quarter of the descriptors.
constexpr std::size_t PENDING_PER_SENDER = 64;
constexpr std::size_t MOST_PENDING = 1024;
constexpr std::size_t FEWEST_PENDING = 16;
/// The threads that accept connections and find whose they are. Against a flood, the more threads take connections
/// in, the more of the processors' time the server gets.
constexpr std::size_t ACCEPTING_THREADS = 4;

PendingConnections::Limits pending_limits(std::uint64_t open_files) {
  const std::size_t in_all = std::clamp<std::uint64_t>(open_files / 4, FEWEST_PENDING, MOST_PENDING);
  return {.per_sender = std::min(PENDING_PER_SENDER, in_all), .in_all = in_all, .unknown = in_all / 2};
}

/// None for the server's own account, whose connections are always served.
std::optional<Sender> sender_of(const Admission& admission, const SocketAddress& peer) {
  if (admission.account == user_id()) return std::nullopt;
  if (admission.account) return Sender{.account = admission.account};
  return Sender{.address = peer.ip};
}

/// The threads that accept take the connections that wait, find whose they are together, and hand each on: another
/// account's, and one of this machine's whose account cannot be found, get a 403 at once and are closed, without a
/// byte of theirs read, so that a flood of them costs little more than its accepts. The server's own account's go to
/// handshakes of their own, behind nobody else's; those of other machines, which only a listener beyond loopback
/// takes, count from their accept until their session begins or their descriptor is closed, so that no sender holds
/// more than its share: past a cap, the oldest of that sender is closed at once. The next accept waits while the
/// handshakes have many of them still to close.
class Admissions {
 public:
  Admissions(PendingConnections::Limits limits, std::function<void(std::unique_ptr<WebSocket>)> serve)
      : state_(State{.counted = PendingConnections(limits), .most_closing = limits.in_all / 8}),
        handshakes_(serve, [this](std::uint64_t id) { let_go(id); }),
        own_handshakes_(std::move(serve), [](std::uint64_t /*unused*/) {}) {}

  /// Returns once a connection may be accepted.
  void wait_for_room() {
    if (!is_full_.load(std::memory_order_relaxed)) return;
    auto state = state_.lock();
    state.wait(room_, [&] { return !is_full(*state); });
  }

  /// Finds whose the connections are, all at once, and refuses or hands on each.
  void admit(std::vector<Connection> connections) {
    // One that its peer has already reset or closed goes at once: a flood of them costs little more than the accepts.
    std::erase_if(connections, [](const Connection& connection) {
      if (!connection.stream.has_ended()) return false;
      refuse_ended(connection.peer, connection.local);
      return true;
    });
    std::vector<ConnectionEnds> ends;
    ends.reserve(connections.size());
    for (const Connection& connection : connections) ends.push_back({.from = connection.peer, .to = connection.local});
    const std::vector<Admission> admissions = admissions_of(ends);
    for (std::size_t index = 0; index < connections.size(); ++index) {
      hand_on(std::move(connections[index]), admissions[index]);
    }
  }

 private:
  struct State {
    PendingConnections counted;
    /// Those no longer counted that the handshakes are still to close, which hold their descriptors until then.
    std::set<std::uint64_t> closing;
    std::size_t most_closing;
  };

  /// Whether accepting must wait for the handshakes to close what they were told to.
  static bool is_full(const State& state) { return state.closing.size() >= state.most_closing; }

  void hand_on(Connection connection, const Admission& admission) {
    // One that has waited out its patience, as it may while the descriptors have run out, or that has ended meanwhile,
    // is let go of; a refused one is told so.
    if (Clock::now() >= connection.accepted + WebSocket::HANDSHAKE_PATIENCE || connection.stream.has_ended()) return;
    if (!admission.admitted) return forbid(std::move(connection.stream));
    const std::uint64_t id = next_id_++;
    const std::optional<Sender> sender = sender_of(admission, connection.peer);
    if (!sender) return own_handshakes_.add(id, std::move(connection.stream), connection.accepted);
    {
      auto state = state_.lock();
      // A panic before the handshakes have it closes it, and it counts against its sender no more.
      const ScopeFail uncount([&] { state->counted.remove(id); });
      std::vector<std::uint64_t> ids = state->counted.add(id);
      std::vector<std::uint64_t> known = state->counted.know(id, sender);
      ids.insert(ids.end(), known.begin(), known.end());
      // Where this sender already has its share, this one is the newest, and the oldest goes.
      handshakes_.add(id, std::move(connection.stream), connection.accepted);
      close(*state, ids);
      is_full_ = is_full(*state);
    }
  }

  /// Closes connections that the handshakes hold: their loop closes each after all that it was given before. Called
  /// with the lock held, which keeps that order.
  void close(State& state, const std::vector<std::uint64_t>& ids) {
    for (const std::uint64_t id : ids) {
      state.closing.insert(id);
      handshakes_.close(id);
    }
  }

  /// The handshakes have let go of a connection.
  void let_go(std::uint64_t id) {
    {
      auto state = state_.lock();
      if (state->closing.erase(id) == 0) state->counted.remove(id);
      is_full_ = is_full(*state);
    }
    room_.notify_all();
  }

  Locked<State> state_;
  std::atomic<std::uint64_t> next_id_ = 0;
  /// What `is_full` last said, for the accepts to look at without the lock.
  std::atomic<bool> is_full_ = false;
  std::condition_variable room_;
  Handshakes handshakes_;
  /// The server's own account's, which never wait behind others'.
  Handshakes own_handshakes_;
};

/// The passes of a thread that accepts, each with the connections that wait then. A panic closes those that its pass
/// held and had not handed on, whose clients may then connect again.
Pass accepting(Socket& listener, Admissions& admissions, std::size_t most_at_once) {
  return [&listener, &admissions, most_at_once] {
    admissions.wait_for_room();
    admissions.admit(next_connections(listener, most_at_once));
    return true;
  };
}

}  // namespace

void take_connections(Socket& listener, std::function<void(std::unique_ptr<WebSocket>)> serve,
                      const std::function<void()>& ready) {
  // Each thread takes what waits, to look it up at once: from the kernel's tables, one reading answers them all. So
  // that connections not yet looked up hold few descriptors, they are half the cap of the counted ones in all. Where
  // the listener would make a thread wait for what another has taken, each takes one at a time.
  const PendingConnections::Limits limits = pending_limits(raise_open_file_limit());
  const std::size_t most_at_once =
      listener.accept_without_waiting() ? std::max<std::size_t>(1, limits.unknown / ACCEPTING_THREADS) : 1;
  Admissions admissions(limits, std::move(serve));
  for (std::size_t count = 1; count < ACCEPTING_THREADS; ++count) {
    spawn_lasting_thread("accept", lasting_loop(accepting(listener, admissions, most_at_once)));
  }
  ready();
  lasting_loop(accepting(listener, admissions, most_at_once))();
  // Whose passes never say to stop.
  std::unreachable();
}

}  // namespace korvane
