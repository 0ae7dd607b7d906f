// korvane-soak SECONDS [SEED]: many clients do anything at all to one server, which must neither crash, panic nor hang,
// and must hold no more in the end than it did at the start.
#include <gtest/gtest.h>

#include "core/panic.h"
#include "core/text.h"
#include "core/thread.h"
#include "soak/footprint.h"
#include "soak/playground.h"
#include "soak/random_client.h"

namespace korvane {
namespace {

constexpr std::size_t CLIENTS = 16;
constexpr int EXIT_USAGE = 2;

/// Set by a panic on any thread: a client's or a simulator's.
std::atomic<bool> failed = false;

Tally run_clients(Playground& playground, std::chrono::seconds duration, std::uint64_t seed) {
  const auto goes_on = [end = Clock::now() + duration] { return !failed && Clock::now() < end; };
  Locked<Tally> total;
  {
    std::vector<std::jthread> clients;
    for (std::size_t number = 1; number <= CLIENTS; ++number) {
      clients.push_back(start_thread(fmt::format("client {}", number), [&, number] {
        RandomClient client(playground.server().address(), playground.vocabulary(), seed + number);
        while (goes_on()) client.take_turn();
        for (const auto& [kind, count] : client.tally()) (*total.lock())[kind] += count;
      }));
    }
    for (Dice dice(seed); goes_on(); std::this_thread::sleep_for(500ms)) {
      playground.reset_libraries();
      if (dice.one_in(4)) playground.replug_device(dice);
    }
  }
  return total.copy();
}

Result<void> soak(std::chrono::seconds duration, std::uint64_t seed) {
  const TempDir working_folder;  // Of the server too, should it ever be given a relative path.
  fs::current_path(working_folder.path());
  Playground playground;
  const Footprint start = Footprint::of(playground.server());
  fmt::print("At the start: {}\n", to_string(start));

  for (const auto& [kind, count] : run_clients(playground, duration, seed)) fmt::print("{:9} {}\n", count, kind);
  if (failed) return fail("see above");
  fmt::print("At the end: {}\n", to_string(TRY(wind_down(playground.server(), start))));
  if (testing::Test::HasFailure()) return fail("a simulated device was driven against its protocol");
  return {};
}

}  // namespace
}  // namespace korvane

int main(int count, char** arguments) {
  using namespace korvane;
  const auto seconds = count > 1 ? parse_number<unsigned>(arguments[1]) : std::nullopt;
  const auto seed = count > 2 ? parse_number<std::uint32_t>(arguments[2]) : std::random_device()();
  if (!seconds || !seed) {
    fmt::print(stderr, "usage: korvane-soak SECONDS [SEED]\n");
    return EXIT_USAGE;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fmt::print("Soaking {} for {} s with the seed {}\n", TestServer::program().string(), *seconds, *seed);
  set_panic_hook([](const Panic&) { failed = true; });

  Result<void> outcome = fail("see above");
  run_guarded([&] { outcome = soak(std::chrono::seconds(*seconds), *seed); });
  fmt::print("{}\n", outcome ? "Passed" : "FAILED: " + outcome.error());
  return outcome ? EXIT_SUCCESS : EXIT_FAILURE;
}
