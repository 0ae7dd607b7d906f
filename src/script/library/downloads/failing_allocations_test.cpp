// The downloads when an allocation fails on one of their threads: for N = 1, 2, 3, … the Nth `operator new` on that
// thread fails, until an import or an install runs through without reaching N. After each, it was answered, what the
// answer says was written is in the file (else the old file is whole), and the same import without a failure succeeds.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>

#include <execinfo.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "core/files.h"
#include "script/library/install.h"
#include "support/replaced_new.h"
#include "support/temp_dir.h"
#include "support/web_server.h"

namespace {

constexpr std::size_t LONGEST_NAME = 16;

/// The thread whose allocations are counted, and how many are still to come before the one that fails.
std::atomic<bool> armed{false};
std::atomic<const char*> failing_thread{""};
std::atomic<long> countdown{0};

}  // namespace

bool replaced_new::fails_now() {
  if (!armed.load(std::memory_order_acquire)) return false;
  std::array<char, LONGEST_NAME> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return false;
  if (std::strncmp(name.data(), failing_thread.load(), LONGEST_NAME - 1) != 0) return false;
  if (countdown.fetch_sub(1) != 1) return false;
  armed = false;
  // Where it failed, for whoever reads a failed sweep: written without memory.
  if (std::getenv("KORVANE_SWEEP_STACKS") != nullptr) {
    std::array<void*, 64> frames{};
    backtrace_symbols_fd(frames.data(), backtrace(frames.data(), frames.size()), STDERR_FILENO);
  }
  return true;
}

namespace korvane {
namespace {

/// Longer than any wait of a download that is not stuck: its site answers at once.
constexpr auto ANSWER_PATIENCE = 20s;
/// Far above the allocations of one import on either thread, so that a sweep that does not end fails.
constexpr long MOST_ALLOCATIONS = 5000;

const std::string OLD = "/* <VERSION>1</VERSION> old */";
const std::string NEW = "/* <VERSION>2</VERSION> new */";

/// Fails the Nth allocation on `thread` from now on, until `disarm`. The name is a literal, which outlives every
/// reader.
void arm(const char* thread, long nth) {
  failing_thread = thread;
  countdown = nth;
  armed = true;
}

/// Whether the armed allocation was reached.
bool disarm() {
  const bool reached = !armed.exchange(false);
  return reached;
}

/// Imports the script into a folder that holds its old version, and says what the answer was, or none in time.
std::optional<Result<std::string>> import(const TempDir& folder, const std::string& url) {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  std::future<Result<std::string>> answered = answer->get_future();
  start_import(folder.path(), url, {.mode = ProxyMode::direct}, new_client(),
               [answer](Result<std::string> outcome) { answer->set_value(std::move(outcome)); });
  if (answered.wait_for(ANSWER_PATIENCE) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

TEST(Downloads, AnswerEveryImportTrulyWhateverAllocationFailsOnTheirThreads) {
  const WebServer web;
  const std::string url = web.serve("swept.js", NEW);
  for (const char* const thread : {"library-writes", "downloads"}) {
    long nth = 1;
    for (; nth <= MOST_ALLOCATIONS; ++nth) {
      SCOPED_TRACE(fmt::format("allocation {} on {}", nth, thread));
      const TempDir folder;
      const Path file = folder.write("swept.js", OLD);
      arm(thread, nth);
      const std::optional<Result<std::string>> answer = import(folder, url);
      const bool reached = disarm();
      ASSERT_TRUE(answer) << "no answer within " << ANSWER_PATIENCE.count() << " s";
      EXPECT_EQ(read_file(file).value_or(""), *answer ? NEW : OLD) << (*answer ? "" : answer->error()) << [&] {
        std::string names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names += entry.path().filename().string() + " ";
        return names;
      }();
      if (!reached) break;
      const std::optional<Result<std::string>> again = import(folder, url);
      ASSERT_TRUE(again) << "no answer again within " << ANSWER_PATIENCE.count() << " s";
      EXPECT_EQ(*again, "swept.js");
      EXPECT_EQ(read_file(file).value_or(""), NEW);
      if (testing::Test::HasFailure()) break;
    }
    EXPECT_LE(nth, MOST_ALLOCATIONS);
    std::cout << thread << ": swept " << nth << " allocations\n";
  }
}

/// Installs the entries into the folder, and says what the report was, or none in time.
std::optional<InstallReport> install(const TempDir& folder, const Catalogue& entries) {
  auto answer = std::make_shared<std::promise<InstallReport>>();
  std::future<InstallReport> answered = answer->get_future();
  const Result<void> queued = start_install(folder.path(), entries, false, {.mode = ProxyMode::direct}, new_client(),
                                            [answer](InstallReport report) { answer->set_value(std::move(report)); });
  EXPECT_TRUE(queued) << queued.error();
  if (!queued || answered.wait_for(ANSWER_PATIENCE) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

TEST(Downloads, AnswerEveryEntryOfALongInstallWhateverAllocationFailsAsTheEntriesTakeTheirTurns) {
  // Each script is there already, changed here, so it is left alone and downloads nothing; there are enough of them
  // that the queues of the installations and the clients that take their turns grow beyond their first blocks.
  constexpr std::size_t SCRIPTS = 40;
  const WebServer web;
  const TempDir folder;
  Catalogue entries;
  for (std::size_t script = 0; script < SCRIPTS; ++script) {
    const std::string name = fmt::format("s{}.js", script);
    folder.write(name, OLD);
    entries.push_back({.name = name, .version = "2", .url = web.serve(name, NEW)});
  }
  long nth = 1;
  for (; nth <= MOST_ALLOCATIONS; ++nth) {
    SCOPED_TRACE(fmt::format("allocation {} on library-writes", nth));
    arm("library-writes", nth);
    const std::optional<InstallReport> report = install(folder, entries);
    const bool reached = disarm();
    ASSERT_TRUE(report) << "no answer within " << ANSWER_PATIENCE.count() << " s";
    EXPECT_TRUE(report->installed.empty());
    EXPECT_EQ(report->skipped_modified.size() + report->failed.size(), SCRIPTS);
    EXPECT_LE(report->failed.size(), 1U);
    for (const std::string& failed : report->failed)
      EXPECT_TRUE(failed.ends_with(": the check panicked; see the server output")) << failed;
    if (!reached || testing::Test::HasFailure()) break;
  }
  EXPECT_LE(nth, MOST_ALLOCATIONS);
  std::cout << "library-writes: swept " << nth << " allocations of " << SCRIPTS << " entries\n";
}

}  // namespace
}  // namespace korvane
