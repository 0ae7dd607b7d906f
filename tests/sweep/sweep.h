// The sweep of allocations: a piece of work runs on a fresh server whose Nth allocation on the threads that do it
// fails, for N = 1, 2, 3, … until the work runs through without reaching N; after each run the sweep checks that the
// process lives, that every command was answered and no connection dropped while one waited, that every file that a
// reply says was written holds what was asked and the old one is whole where it failed, that the same work without
// failures succeeds, and that threads and descriptors return to their count at rest.
//
// A piece of work is a row of `pieces()` (pieces.cpp): the threads whose allocations fail, what is put in place before
// they do, and the work itself, which speaks to the server through a `Run` that records what it was answered.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_client.h"
#include "support/test_server.h"
#include "support/web_server.h"

namespace korvane::sweep {

/// One run of a piece's work, failing or not: what it was answered, and what it found wrong.
class Run {
 public:
  Run(TestServer& server, WebServer& web, int round, bool failing);

  TestServer& server;
  /// A local site, for the work that downloads.
  WebServer& web;
  /// Each run of the work on one server has a number of its own, for names that no earlier run took.
  const int round;
  /// Whether an allocation may fail meanwhile.
  const bool failing;

  /// A greeted client; none where the connection was closed before its greeting, as a failure may close one that is
  /// being accepted or that waits for its handshake or its session.
  std::unique_ptr<TestClient> connect();

  /// Sends a command with a fresh id and returns its reply; none, which is a finding, where none came in time or the
  /// connection ended first.
  std::optional<Json> request(TestClient& client, std::string_view type, std::string_view fields = "");
  /// The same for a command answered with a binary frame, whose refusal comes as text.
  std::optional<Json> request_binary(TestClient& client, std::string_view type, std::string_view fields = "");
  /// Sends a command that is answered by an event, and waits for that event: none, a finding, where it never came.
  std::optional<Json> ask(TestClient& client, std::string_view type, std::string_view fields, std::string_view event,
                          const TestClient::Condition& condition = nullptr);

  /// Sends a command without an id and waits for the first message that `answer` takes as its answer, or for an
  /// `error`, which a command that fails as a whole is answered with: none, a finding, where neither came. An empty
  /// `type` sends nothing, and waits for what an earlier command brings.
  std::optional<Json> send_awaiting(TestClient& client, std::string_view type, std::string_view fields,
                                    const TestClient::Condition& answer);

  /// Whether `answer` says that the work was done: its `field` is null. An answer that says it was not must give its
  /// reason, a text that is not empty, or the sweep finds it; either way the work is not complete.
  bool succeeded(const std::optional<Json>& answer, std::string_view field = "error");

  /// Something that the work was told was done, to be seen once no allocation fails any more.
  void claim(std::function<void(Run&)> check) { claims_.push_back(std::move(check)); }
  void check_claims();

  void find(std::string what);
  /// The work did not do all it set out to, which only a run with failures may say.
  void fall_short() { complete_ = false; }

  bool complete() const { return complete_; }
  const std::vector<std::string>& findings() const { return findings_; }

 private:
  bool complete_ = true;
  std::int64_t next_id_ = 0;
  std::vector<std::string> findings_;
  std::vector<std::function<void(Run&)>> claims_;
};

/// A finding that the sweep knows of and has not mended yet: on a thread, a finding that holds a text. It is printed
/// with what it is, and fails no test; any other finding does.
struct Known {
  std::string thread;
  std::string finding;
  std::string what;
};

/// A piece of work that the sweep goes through.
struct Piece {
  std::string name;
  /// Whose allocations fail, as `KORVANE_FAILING_THREAD` takes them.
  std::string threads;
  /// Puts in place what the work needs, on each fresh server before anything fails. May be empty.
  std::function<void(Run&)> prepare;
  std::function<void(Run&)> work;
  /// The sweep goes through every N up to `every`, then `samples` more: see `schedule`.
  std::int64_t every = 150;
  std::int64_t samples = 100;
  std::vector<Known> known;
  /// Changes the environment of the server that it runs on, before it starts. May be empty.
  std::function<void(Environment&, const WebServer&)> environment;
};

const std::vector<Piece>& pieces();

/// How a test names it.
inline void PrintTo(const Piece& piece, std::ostream* stream) { *stream << piece.name; }

/// Which N the sweep goes through for a piece whose work counts `allocations` without failures: every one up to
/// `every`, and then `samples` more spread evenly up to a tenth beyond the count, as the count varies a little.
std::vector<std::int64_t> schedule(std::int64_t allocations, std::int64_t every, std::int64_t samples);

}  // namespace korvane::sweep
