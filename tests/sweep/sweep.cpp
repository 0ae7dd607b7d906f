/*
 * Counts the allocations that a piece of work makes on its threads, picks which of them to fail,
 * and repeats the work on a fresh server for each pick. `run_once` drives one repeat: it prepares,
 * waits for rest, arms the failure, works, disarms, checks the claims, works again and compares
 * the threads and descriptors with those at rest. The work speaks through a `Run`, which turns
 * exceptions and refusals into findings or an incomplete result, so that one bad answer does not
 * end the sweep. The test groups the findings by thread and text, and sets the known ones apart.
 */
#include "sweep/sweep.h"

#include <map>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/panic.h"
#include "core/platform/process.h"
#include "core/text.h"
#include "support/failing_allocations.h"

namespace korvane::sweep {
namespace {

/// How long the work waits for an answer before it counts as none.
constexpr auto ANSWER_PATIENCE = 15s;
/// How long the threads and descriptors may take to come back to their count at rest.
constexpr auto BACK_TO_REST = 6s;
/// The pools whose threads wait for the next task for a while before they end, by design.
constexpr std::string_view LINGERING[] = {"parallel", "script"};

// A value that does not begin with a number throws from `stoll` and does not fall back to
// `otherwise`.
std::int64_t setting(const char* name, std::int64_t otherwise) {
  const std::optional<std::string> value = env_string(name);
  return value ? std::stoll(*value) : otherwise;
}

/// The threads of a server at rest, but for those that linger in their pools.
std::multiset<std::string> lasting_threads(const TestServer& server) {
  // A multiset, since several threads may bear one name: one more or one fewer of them must still
  // show in a comparison.
  std::multiset<std::string> names = server.thread_names();
  std::erase_if(names,
                [](const std::string& name) { return std::ranges::find(LINGERING, name) != std::end(LINGERING); });
  return names;
}

// Keeps the names and not just the number of threads, so that a finding can list which one stayed
// or went missing.
struct Rest {
  std::multiset<std::string> threads;
  std::size_t files = 0;

  bool operator==(const Rest&) const = default;
};

Rest rest_of(const TestServer& server) { return {lasting_threads(server), server.open_files()}; }

/// The threads and descriptors once they have stayed the same for a moment.
Rest settled(const TestServer& server) {
  Rest last = rest_of(server);
  // Three readings in a row must equal the one before them, and any change starts the count again.
  // Readings A, B, B, B, B return B after 160 ms; the shortest wait is 120 ms.
  for (int same = 0; same < 3;) {
    std::this_thread::sleep_for(40ms);
    Rest now = rest_of(server);
    same = now == last ? same + 1 : 0;
    last = std::move(now);
  }
  return last;
}

std::string tail_of(const std::string& console, std::size_t lines) {
  std::size_t at = console.size();
  for (std::size_t count = 0; count <= lines && at > 0; ++count) at = console.rfind('\n', at - 1);
  return console.substr(at == std::string::npos ? 0 : at);
}

/// A server of the piece, with the sweep's library preloaded.
struct Subject {
  Subject(const Piece& piece, const WebServer& web, const Path& record)
      : allocations(record), server(allocations.environment(piece.threads), [&](TestServer& server) {
          // Both are off because `run_once` reads the exit status itself: the end of the process
          // becomes a finding, which a piece may list as known.
          server.fails_on_panics() = false;
          server.fails_on_crashes() = false;
          if (piece.environment) piece.environment(server.environment(), web);
        }) {}

  // Must stay declared before `server`, whose constructor takes its environment from it. Members
  // are destroyed in reverse, so the server goes first.
  NthAllocation allocations;
  TestServer server;
};

/// What one N of the sweep found.
struct Outcome {
  bool reached = false;
  std::string thread;  ///< On which the allocation failed.
  std::vector<std::string> findings;
  std::string console;  ///< The end of it, where something was found.
};

Outcome run_once(const Piece& piece, WebServer& web, const Path& record, std::int64_t target) {
  std::error_code ignored;
  // All runs of a piece share one record path, so what the last one left is removed before the new
  // server starts. The error code keeps `remove` from throwing.
  fs::remove(record, ignored);
  Subject subject(piece, web, record);
  TestServer& server = subject.server;
  Run preparing(server, web, 0, false);
  if (piece.prepare) piece.prepare(preparing);
  // Taken after the preparation and before the failure is armed, so that threads and files that
  // the preparation leaves open do not count as leaks of the work.
  const Rest rest = settled(server);

  Outcome outcome;
  Run failing(server, web, 1, true);
  subject.allocations.arm(target);
  piece.work(failing);
  // Read before the claims and the second pass, so that the record tells of the failing work
  // alone.
  const SweepRecord counted = subject.allocations.read();
  subject.allocations.disarm();
  outcome.reached = counted.failed != 0;
  outcome.thread = counted.thread;
  outcome.findings = failing.findings();
  // Records as well as answers: a process that has ended adds its status to the findings. The last
  // call below is made for that alone.
  const auto died = [&] {
    const std::optional<int> status = server.process().exit_status();
    if (status) outcome.findings.push_back(fmt::format("the process ended with status {}", *status));
    return status.has_value();
  };

  if (!died()) {
    failing.check_claims();
    // The findings of the work were copied above, and a live process has added none since. The
    // size so far is thus the offset of the first finding that the claims made: with 2 copied, the
    // insertion starts at the third.
    outcome.findings.insert(outcome.findings.end(), failing.findings().begin() + std::ssize(outcome.findings),
                            failing.findings().end());
  }
  if (!died()) {
    // Round 2 on the same server shows whether the failure left damage behind; its own number
    // gives it file names that round 1 did not use.
    Run again(server, web, 2, false);
    piece.work(again);
    again.check_claims();
    for (const std::string& finding : again.findings()) outcome.findings.push_back("again: " + finding);
    if (!again.complete()) outcome.findings.push_back("again: the work without failures did not succeed");
  }
  if (!died()) {
    const auto deadline = Clock::now() + BACK_TO_REST;
    Rest now = rest_of(server);
    // Polls until the counts match, as threads may still be ending; only a difference that
    // outlasts the deadline is a finding.
    while (now != rest && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      now = rest_of(server);
    }
    if (now.threads != rest.threads) {
      outcome.findings.push_back(fmt::format("threads at rest were [{}], now [{}]", fmt::join(rest.threads, ","),
                                             fmt::join(now.threads, ",")));
    }
    if (now.files != rest.files) {
      outcome.findings.push_back(fmt::format("descriptors at rest were {}, now {}", rest.files, now.files));
    }
    died();
  }
  if (!outcome.findings.empty()) outcome.console = tail_of(server.console(), 40);
  return outcome;
}

}  // namespace

Run::Run(TestServer& server, WebServer& web, int round, bool failing)
    : server(server), web(web), round(round), failing(failing) {}

std::unique_ptr<TestClient> Run::connect() {
  try {
    auto client = std::make_unique<TestClient>(server.address());
    client->frames().patience = ANSWER_PATIENCE;
    return client;
  } catch (const std::exception&) {
    // In a failing run a refused connection only leaves the work incomplete, while in any other it
    // is a finding too.
    fall_short();
    if (!failing) find("a connection without failures was not greeted");
    return nullptr;
  }
}

std::optional<Json> Run::request(TestClient& client, std::string_view type, std::string_view fields) {
  const std::int64_t id = ++next_id_;
  try {
    client.send(type, fmt::format(R"("id":{}{}{})", id, fields.empty() ? "" : ",", fields));
    // Bounds the whole wait: events and other replies that arrive meanwhile are skipped and do not
    // extend it.
    const auto deadline = Clock::now() + ANSWER_PATIENCE;
    while (Clock::now() < deadline) {
      Json message = client.next();
      if (message["id"] == id) return message;
      // A command whose text found no memory is answered without the id that nobody read.
      if (message["type"] == "error" && message["id"].is_null())
        return Json(json::Object{{"error", message["message"]}});
    }
    find(fmt::format("{} was not answered in time", type));
    return std::nullopt;
  } catch (const std::exception& none) {
    find(fmt::format("{} was not answered: {}", type, none.what()));
    return std::nullopt;
  }
}

std::optional<Json> Run::request_binary(TestClient& client, std::string_view type, std::string_view fields) {
  try {
    const Bytes frame = client.request_binary(type, fields);
    // Shaped like a textual reply, with a null `error`, so that `succeeded` can judge both kinds.
    return Json(json::Object{{"error", Json()}, {"size", Json(static_cast<std::int64_t>(frame.size()))}});
  } catch (const std::exception& refused) {
    // A refusal: "TYPE was answered with {…}".
    const std::string_view text = refused.what();
    const std::size_t json = text.find(" was answered with {");
    if (json != std::string_view::npos) {
      // The search included the brace, but the offset leaves it out, so that the parsed text
      // starts with it. Text that does not parse falls through to the finding below.
      if (const Result<Json> reply = json::parse(text.substr(json + std::string_view(" was answered with ").size()))) {
        Json answer = *reply;
        // A refusal by an `error` message gives its reason as `message`.
        if (answer["type"] == "error") answer = Json(json::Object{{"error", (*reply)["message"]}});
        return answer;
      }
    }
    find(fmt::format("{} was not answered: {}", type, text));
    return std::nullopt;
  }
}

std::optional<Json> Run::ask(TestClient& client, std::string_view type, std::string_view fields, std::string_view event,
                             const TestClient::Condition& condition) {
  try {
    client.send(type, fields);
    return client.await(event, condition);
  } catch (const std::exception& none) {
    find(fmt::format("{} had no {}: {}", type, event, none.what()));
    return std::nullopt;
  }
}

std::optional<Json> Run::send_awaiting(TestClient& client, std::string_view type, std::string_view fields,
                                       const TestClient::Condition& answer) {
  try {
    if (!type.empty()) client.send(type, fields);
    const auto deadline = Clock::now() + ANSWER_PATIENCE;
    while (Clock::now() < deadline) {
      Json message = client.next();
      // Tested before `answer`, which therefore never sees an `error`. Without an id to tell them
      // apart, an `error` meant for another command of this client would be taken as well.
      if (message["type"] == "error") return Json(json::Object{{"error", message["message"]}});
      if (answer(message)) return message;
    }
    find(fmt::format("{} was not answered in time", type));
  } catch (const std::exception& none) {
    find(fmt::format("{} was not answered: {}", type, none.what()));
  }
  return std::nullopt;
}

bool Run::succeeded(const std::optional<Json>& answer, std::string_view field) {
  // No finding is added here, as the method that returned none has already recorded why.
  if (!answer) {
    fall_short();
    return false;
  }
  const Json& error = (*answer)[field];
  if (error.is_null() || !answer->contains(field)) return true;
  fall_short();
  if (!error.is_string() || error.as_string().empty()) {
    find(fmt::format("an answer without a reason: {}", to_string(*answer)));
  }
  if (!failing) find(fmt::format("failed without failures: {}", to_string(*answer)));
  return false;
}

void Run::check_claims() {
  // The list is emptied first, so each claim is checked once, and one that a check adds waits for
  // the next call. `failing` keeps its value: in a failing run, a check whose command is refused
  // with a reason must call `find` itself.
  for (const auto& check : std::exchange(claims_, {})) {
    try {
      check(*this);
    } catch (const std::exception& broken) {
      find(fmt::format("a claim could not be checked: {}", broken.what()));
    }
  }
}

void Run::find(std::string what) { findings_.push_back(std::move(what)); }

std::vector<std::int64_t> schedule(std::int64_t allocations, std::int64_t every, std::int64_t samples) {
  std::vector<std::int64_t> targets;
  // With 990 allocations, `every` 90 and 100 samples, `last` is 990 + 99 + 1 = 1090 and the step
  // is 10: N runs from 1 to 90, then 100, 110 and so on to 1090.
  const std::int64_t last = allocations + allocations / 10 + 1;
  for (std::int64_t target = 1; target <= std::min(every, last); ++target) targets.push_back(target);
  if (last <= every || samples <= 0) return targets;
  const double step = static_cast<double>(last - every) / static_cast<double>(samples);
  for (std::int64_t sample = 1; sample <= samples; ++sample) {
    const auto target = every + static_cast<std::int64_t>(static_cast<double>(sample) * step);
    // A step below 1 repeats numbers. With `last` 12, `every` 10 and 4 samples, the candidates are
    // 10, 11, 11 and 12, of which 11 and 12 are kept.
    if (targets.empty() || target > targets.back()) targets.push_back(target);
  }
  return targets;
}

namespace {

class Sweep : public testing::TestWithParam<Piece> {};

TEST_P(Sweep, EveryAllocationThatFailsFailsOnlyTheWorkAtHand) {
  const Piece& piece = GetParam();
  WebServer web;
  TempDir folder;
  const Path record = folder / "sweep";

  // Once without failures, counting.
  std::int64_t allocations = 0;
  {
    Subject subject(piece, web, record);
    // Qualified because googletest's `Test` base class has a member `Run`, which the plain name
    // would find first.
    sweep::Run preparing(subject.server, web, 0, false);
    if (piece.prepare) piece.prepare(preparing);
    std::ignore = settled(subject.server);
    sweep::Run counting(subject.server, web, 1, false);
    subject.allocations.arm(0);
    piece.work(counting);
    // Read before the claims are checked, as their commands would swell the count.
    allocations = subject.allocations.read().count;
    counting.check_claims();
    ASSERT_TRUE(counting.complete() && counting.findings().empty())
        << fmt::format("{}", fmt::join(counting.findings(), "\n")) << subject.server.console();
  }

  // The environment may sweep further, or less far.
  const std::int64_t every = setting("KORVANE_SWEEP_EVERY", piece.every);
  const std::vector<std::int64_t> targets =
      schedule(allocations, every, setting("KORVANE_SWEEP_SAMPLES", piece.samples));
  std::map<std::string, std::vector<std::int64_t>> found;     // What was found, at which N.
  std::map<std::string, std::int64_t> threads;                // How many failures landed on each thread.
  std::map<std::string, std::vector<std::int64_t>> known_at;  // Which N found each known kind.
  std::int64_t swept = 0;
  std::int64_t through = 0;
  std::vector<std::int64_t> beyond = targets;
  // Where the work counts more than it did at first, the sweep goes on beyond, twice as far each time.
  const std::int64_t samples = setting("KORVANE_SWEEP_SAMPLES", piece.samples);
  // Samples above 0 also ensure that `targets` is not empty, which `back()` needs. A last target
  // of 1090 is followed by 2180, 4360 and 8720.
  if (samples > 0) {
    for (int time = 1; time <= 3; ++time) beyond.push_back(beyond.back() * 2);
  }
  for (const std::int64_t target : beyond) {
    const Outcome outcome = run_once(piece, web, record, target);
    ++swept;
    if (outcome.reached) ++threads[outcome.thread];
    for (const std::string& finding : outcome.findings) {
      // Both the thread and the text must match, so the same symptom after a failure on another
      // thread still fails the test.
      const auto known = std::ranges::find_if(piece.known, [&](const Known& known) {
        return known.thread == outcome.thread && finding.contains(known.finding);
      });
      if (known != piece.known.end()) {
        known_at[known->what].push_back(target);
        continue;
      }
      std::vector<std::int64_t>& at = found[fmt::format("[{}] {}", outcome.thread, finding)];
      // Only the first N of each kind reports a failure, with its console; later ones just join
      // the list printed at the end. The failure is not fatal, so the sweep goes on.
      if (at.empty()) {
        ADD_FAILURE() << fmt::format("{} at N = {} on '{}': {}\n{}", piece.name, target, outcome.thread, finding,
                                     outcome.console);
      }
      at.push_back(target);
    }
    // The work finished with fewer than N allocations, so larger targets would add nothing. The
    // findings of this run have been counted above.
    if (!outcome.reached) {
      through = target;
      break;
    }
  }
  std::string counts;
  for (const auto& [thread, count] : threads) counts += fmt::format(" {}: {}", thread, count);
  fmt::print("sweep {}: {} allocations without failures; {} runs, N = 1 to {} and then {} samples; {}; failures on{}\n",
             piece.name, allocations, swept, std::min(every, swept), std::max<std::int64_t>(0, swept - every),
             through ? fmt::format("ran through at N = {}", through) : std::string("reached every N"), counts);
  for (const auto& [finding, at] : found) {
    fmt::print("  found at {} N, first {}: {}\n", at.size(), at.front(), finding);
  }
  for (const auto& [what, at] : known_at) {
    fmt::print("  known, at {} N, first {}: {}\n", at.size(), at.front(), what);
  }
  // A piece that samples nothing beyond its first N sweeps those alone.
  if (samples > 0) {
    // Zero means that no run got through, so the work may have allocations beyond the last N that
    // were not tried.
    EXPECT_NE(through, 0) << "the work reached every N swept";
  }
}

// The name becomes part of the test's name, so each piece needs its own, of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Pieces, Sweep, testing::ValuesIn(pieces()),
                         [](const testing::TestParamInfo<Piece>& info) { return info.param.name; });

}  // namespace
}  // namespace korvane::sweep
