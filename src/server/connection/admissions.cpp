#include "server/connection/admissions.h"

#include <atomic>
#include <deque>
#include <set>

#include "core/locked.h"
#include "core/panic.h"
#include "core/platform/process.h"
#include "core/thread.h"
#include "server/connection/admission.h"
#include "server/connection/listener.h"
#include "server/connection/pending_connections.h"

namespace korvane {
namespace {

/// How many connections may wait for their handshake at once: from one sender, and from all but the server's own
/// account together, which never take more than a quarter of the descriptors. Of those, half may wait for their
/// account to be looked up.
constexpr std::size_t PENDING_PER_SENDER = 64;
constexpr std::size_t MOST_PENDING = 1024;
constexpr std::size_t FEWEST_PENDING = 16;
/// The threads that look up the accounts of new connections, and those that accept them. Against a flood, the more
/// threads take connections in, the more of the processors' time the server gets.
constexpr std::size_t ADMISSION_THREADS = 4;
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

/// Counts each connection in as it is accepted, and a few threads, kept from the start, find whose it is and hand it to
/// the handshakes. It counts until its session begins or its descriptor is closed, so that another account's flood can
/// hold no more than its share of them: past a cap, the oldest of that sender is closed at once. Until it is looked
/// up, a connection may be the server's own account's, so it is never closed to make room: the next accept waits
/// instead while half the cap wait for their lookup, which costs a few microseconds, or an eighth for the handshakes to
/// close them. The server's own account's go to handshakes of their own, behind nobody else's. A lookup may wait
/// while the process has no descriptor to spare, which holds up neither the accepts nor the handshakes.
class Admissions {
 public:
  Admissions(PendingConnections::Limits limits, std::function<void(std::unique_ptr<WebSocket>)> serve)
      : state_(State{.counted = PendingConnections(limits), .most_closing = limits.in_all / 8}),
        handshakes_(serve, [this](std::uint64_t id) { let_go(id); }),
        own_handshakes_(std::move(serve), [](std::uint64_t /*unused*/) {}) {
    for (std::size_t count = 0; count < ADMISSION_THREADS; ++count) {
      spawn_lasting_thread("admission", [this] { work(); });
    }
  }

  /// Returns once a connection may be accepted.
  void wait_for_room() {
    if (!is_full_.load(std::memory_order_relaxed)) return;
    auto state = state_.lock();
    state.wait(room_, [&] { return !is_full(*state); });
  }

  void add(Connection connection) {
    {
      auto state = state_.lock();
      const std::uint64_t id = state->next_id++;
      state->waiting.emplace_back(id, std::move(connection));
      close(*state, state->counted.add(id));
      is_full_ = is_full(*state);
    }
    added_.notify_one();
  }

 private:
  struct State {
    PendingConnections counted;
    std::uint64_t next_id = 0;
    /// Those that no lookup has taken yet, oldest first.
    std::deque<std::pair<std::uint64_t, Connection>> waiting;
    /// Those no longer counted that the handshakes are still to close, which hold their descriptors until then.
    std::set<std::uint64_t> closing;
    std::size_t most_closing;
  };

  /// Whether accepting must wait: for lookups, or for the handshakes to close what they were told to.
  static bool is_full(const State& state) {
    return state.counted.is_full_of_unknown() || state.closing.size() >= state.most_closing;
  }

  /// Closes connections whose sender is known, which the handshakes hold: their loop closes each after all that it was
  /// given before. Called with the lock held, which keeps that order.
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

  [[noreturn]] void work() {
    while (true) {
      auto [id, connection] = take();
      run_guarded([&] { admit(id, std::move(connection)); });
    }
  }

  std::pair<std::uint64_t, Connection> take() {
    auto state = state_.lock();
    state.wait(added_, [&] { return !state->waiting.empty(); });
    std::pair<std::uint64_t, Connection> oldest = std::move(state->waiting.front());
    state->waiting.pop_front();
    return oldest;
  }

  void admit(std::uint64_t id, Connection connection) {
    // One that has waited out its patience here, as it may while the descriptors have run out, lets go of its own.
    bool is_kept = Clock::now() < connection.accepted + WebSocket::HANDSHAKE_PATIENCE;
    // One that its peer has reset or closed has nobody to answer, and the kernel may no longer know its account.
    if (is_kept && connection.stream.has_ended()) {
      refuse_ended(connection.peer, connection.local);
      is_kept = false;
    }
    const Admission admission = is_kept ? admission_of(connection.peer, connection.local) : Admission{};
    // The same goes for one that has ended meanwhile, which the handshakes are spared.
    if (is_kept && connection.stream.has_ended()) is_kept = false;
    const std::optional<Sender> sender = sender_of(admission, connection.peer);
    {
      auto state = state_.lock();
      if (is_kept) {
        std::vector<std::uint64_t> ids = state->counted.know(id, sender);
        // Where more wait for their lookup than all may together, this one alone may be there to make room.
        if (std::erase(ids, id) > 0) is_kept = false;
        close(*state, ids);
      }
      if (is_kept && !sender) {
        own_handshakes_.add(id, std::move(connection.stream), !admission.admitted, connection.accepted);
      } else if (is_kept) {
        handshakes_.add(id, std::move(connection.stream), !admission.admitted, connection.accepted);
      } else {
        state->counted.remove(id);
      }
      is_full_ = is_full(*state);
    }
    room_.notify_all();
  }

  Locked<State> state_;
  /// What `is_full` last said, for the accepts to look at without the lock.
  std::atomic<bool> is_full_ = false;
  std::condition_variable added_;
  std::condition_variable room_;
  Handshakes handshakes_;
  /// The server's own account's, which never wait behind others'.
  Handshakes own_handshakes_;
};

[[noreturn]] void accept_connections(Socket& listener, Admissions& admissions) {
  while (true) {
    admissions.wait_for_room();
    Connection connection = next_connection(listener);
    // One that its peer has already reset or closed goes at once: a flood of them costs little more than the accepts.
    if (connection.stream.has_ended()) {
      refuse_ended(connection.peer, connection.local);
    } else {
      admissions.add(std::move(connection));
    }
  }
}

}  // namespace

void take_connections(Socket& listener, std::function<void(std::unique_ptr<WebSocket>)> serve,
                      const std::function<void()>& ready) {
  Admissions admissions(pending_limits(raise_open_file_limit()), std::move(serve));
  for (std::size_t count = 1; count < ACCEPTING_THREADS; ++count) {
    spawn_lasting_thread("accept", [&] { accept_connections(listener, admissions); });
  }
  ready();
  accept_connections(listener, admissions);
}

}  // namespace korvane
