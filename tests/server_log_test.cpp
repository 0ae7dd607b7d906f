#include <cctype>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"
#include "core/platform/process.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "support/eventually.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::HasSubstr;

/// Each command logs a line of about 4 KiB ("production: serial xxx… -> y"), and fails.
constexpr std::size_t SERIAL_SIZE = 4000;

Json set_serial(TestClient& client, std::string_view serial) {
  return client.request("set_device_serial", fmt::format(R"("serial":"{}","new_serial":"y")", serial));
}

/// The lines of a log file, without their ends.
std::vector<std::string> lines_of(const Path& log) {
  const std::string text = read_file(log).value();
  std::vector<std::string> lines;
  for (const std::string_view line : split(text, '\n')) lines.emplace_back(line);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

/// The line without its time; none when it does not begin with one.
std::optional<std::string_view> after_stamp(std::string_view line) {
  constexpr std::string_view STAMP = "00:00:00.000 ";
  if (line.size() < STAMP.size()) return std::nullopt;
  for (std::size_t at = 0; at < STAMP.size(); ++at) {
    const bool digit = STAMP[at] == '0';
    if (digit != (std::isdigit(static_cast<unsigned char>(line[at])) != 0) || (!digit && line[at] != STAMP[at])) {
      return std::nullopt;
    }
  }
  return line.substr(STAMP.size());
}

/// What the log file says the console dropped, and the lines that went to standard error.
struct ConsoleCount {
  std::uint64_t dropped = 0;
  std::uint64_t logged = 0;
};

ConsoleCount count_console_lines(const Path& log) {
  constexpr std::string_view DROPPED = "standard error: ";
  ConsoleCount count;
  for (const std::string& line : lines_of(log)) {
    const std::string_view message = after_stamp(line).value_or("");
    if (message.starts_with(DROPPED) && message.ends_with(" lines dropped")) {
      count.dropped += parse_number<std::uint64_t>(split(message.substr(DROPPED.size()), ' ')[0]).value();
    } else if (!message.contains(" — ws://")) {  // The banner goes to standard output.
      ++count.logged;
    }
  }
  return count;
}

TEST(UnreadStandardError, HoldsUpNothingAndTheLogFileCountsWhatItDropped) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const ScopeExit close_pipe([&] {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  });
  TestServer server({}, [&](TestServer& server) { server.error_stream() = pipe_ends[1]; });
  TestClient client(server.address());
  const Path log = server.data() / "logs/korvane.log";

  // A pipe holds 64 KiB: this is a hundred and twenty times as much. A command that waits in vain fails the test.
  const std::string serial(SERIAL_SIZE, 'x');
  for (int command = 0; command < 2000; ++command) ASSERT_NE(set_serial(client, serial)["error"], nullptr);
  EXPECT_TRUE(eventually([&] {
    std::ignore = set_serial(client, "more");
    return count_console_lines(log).dropped > 0;
  }));

  // Once it is read, the console catches up, and every line of the log either reached it or was counted.
  ASSERT_EQ(fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK), 0);
  std::uint64_t received = 0;
  ConsoleCount count;
  const bool adds_up = eventually([&] {
    std::array<char, 1 << 16> buffer;
    for (ssize_t size; (size = read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) {
      received += std::count(buffer.begin(), buffer.begin() + size, '\n');
    }
    count = count_console_lines(log);
    return received + count.dropped == count.logged;
  });
  EXPECT_TRUE(adds_up) << received << " received, " << count.dropped << " dropped, " << count.logged << " logged";
  EXPECT_GT(received, 16u);
}

/// The read end of a pipe that the server's standard error goes to, read by a thread of its own: a line at a time, one
/// every `pause`, until `hurry`, and then to its end as fast as it comes.
class SlowReader {
 public:
  SlowReader(int pipe_end, std::chrono::milliseconds pause)
      : reader_([this, pipe_end, pause] {
          for (char byte; read(pipe_end, &byte, 1) == 1;) {
            if (byte != '\n') continue;
            ++lines_;
            if (!hurried_) std::this_thread::sleep_for(pause);
          }
        }) {}

  /// Reads what is left once the writing end is closed, and returns how many lines came in all.
  std::uint64_t finish() {
    hurried_ = true;
    reader_.join();
    return lines_;
  }

 private:
  std::atomic<bool> hurried_ = false;
  std::atomic<std::uint64_t> lines_ = 0;
  std::jthread reader_;
};

/// Whether the log's last line counts dropped lines of standard error.
bool ends_with_drop_count(const Path& log) {
  const std::vector<std::string> lines = lines_of(log);
  const std::string_view message = lines.empty() ? "" : after_stamp(lines.back()).value_or("");
  return message.starts_with("standard error: ") && message.ends_with(" lines dropped");
}

TEST(SlowStandardError, HoldsUpAShutdownHalfASecondAndTheLogCountsWhatItDidNotTake) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const ScopeExit close_pipe([&] { close(pipe_ends[0]); });
  TestServer server({}, [&](TestServer& server) { server.error_stream() = pipe_ends[1]; });
  close(pipe_ends[1]);  // The server's is then the only writer, so the reader comes to the end once it exits.
  SlowReader reader(pipe_ends[0], 200ms);
  TestClient client(server.address());
  const Path log = server.data() / "logs/korvane.log";

  // Twice what the console may fall behind by: at a line each 0.2 s, it would take 50 s to catch up.
  const std::string serial(SERIAL_SIZE, 'x');
  for (int command = 0; command < 500; ++command) ASSERT_NE(set_serial(client, serial)["error"], nullptr);
  client.send("shutdown");
  const auto sent = Clock::now();
  ASSERT_TRUE(eventually([&] { return server.process().exit_status().has_value(); }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  EXPECT_EQ(server.process().exit_status(), 0);
  EXPECT_LT(took, 2s) << took.count() << " ms from the shutdown to the exit";

  // What the console did not take by then is counted after the shutdown's own line.
  const std::uint64_t received = reader.finish();
  const ConsoleCount count = count_console_lines(log);
  EXPECT_TRUE(ends_with_drop_count(log));
  EXPECT_EQ(received + count.dropped, count.logged)
      << received << " received, " << count.dropped << " dropped, " << count.logged << " logged";
}

TEST(UnreadStandardError, HasItsLastDropsCountedWhileTheServerIsQuiet) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const ScopeExit close_pipe([&] {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  });
  ASSERT_EQ(fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK), 0);
  TestServer server({}, [&](TestServer& server) { server.error_stream() = pipe_ends[1]; });
  TestClient client(server.address());
  const Path log = server.data() / "logs/korvane.log";

  // Nobody reads, so that the console holds the lines that it first took, and drops all those that came later.
  const std::string serial(SERIAL_SIZE, 'x');
  for (int command = 0; command < 500; ++command) ASSERT_NE(set_serial(client, serial)["error"], nullptr);
  ASSERT_TRUE(eventually([&] { return ends_with_drop_count(log); }));
  const std::uint64_t reported = count_console_lines(log).dropped;

  // The rest reaches the console once it is read, and no further drop was left to count.
  std::uint64_t received = 0;
  const bool adds_up = eventually([&] {
    std::array<char, 1 << 16> buffer;
    for (ssize_t size; (size = read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) {
      received += std::count(buffer.begin(), buffer.begin() + size, '\n');
    }
    return received + reported == count_console_lines(log).logged;
  });
  EXPECT_TRUE(adds_up) << received << " received, " << reported << " dropped, " << count_console_lines(log).logged
                       << " logged";
  EXPECT_EQ(count_console_lines(log).dropped, reported);
}

/// A file system of this many bytes, mounted at `folder` for as long as this lives, and a file that fills it.
class SmallDisk {
 public:
  SmallDisk(const Path& folder, std::uint64_t size) : folder_(folder) {
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, fmt::format("size={}", size).c_str()) != 0) {
      error_ = last_os_error();
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (error_.empty()) umount2(folder_.c_str(), MNT_DETACH);
  }

  /// Why it could not be mounted; empty when it was.
  const std::string& error() const { return error_; }

  /// Takes what is left, a page at a time.
  void fill() {
    File filler = File::open(folder_ / "filler", File::Mode::append).value();
    const std::string page(PAGE, 'f');
    while (filler.write(bytes_of(page))) {
    }
  }

  /// Gives back this many pages of the filler.
  void free_pages(std::uint64_t pages) {
    const Path filler = folder_ / "filler";
    fs::resize_file(filler, fs::file_size(filler) - pages * PAGE);
  }

  void empty() { fs::remove(folder_ / "filler"); }

  static constexpr std::uint64_t PAGE = 4096;

 private:
  Path folder_;
  std::string error_;
};

/// A line of the log begins with the time and ends whole: one that was cut runs into the next.
void expect_whole_lines(const Path& log) {
  const std::string whole = fmt::format("production: serial {} -> y", std::string(SERIAL_SIZE, 'x'));
  std::size_t line_number = 0;
  for (const std::string& line : lines_of(log)) {
    ++line_number;
    const std::optional<std::string_view> message = after_stamp(line);
    const bool ours = message && message->starts_with("production: ");
    EXPECT_TRUE(message && (!ours || *message == whole || *message == "production: serial after -> y"))
        << log.filename() << ":" << line_number << ": " << line.substr(0, 40) << "…"
        << line.substr(std::max<std::size_t>(line.size(), 40) - 40);
  }
  EXPECT_TRUE(read_file(log).value().ends_with('\n'));
}

class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root may mount a file system";
    if (!disk.error().empty()) GTEST_SKIP() << "no file system could be mounted: " << disk.error();
    server.emplace(Environment{{"KORVANE_DATA_DIR", folder / "data"}});
    client.emplace(server->address());
  }

  /// Sends commands that log long lines until `done()`, at most `most` of them.
  [[nodiscard]] bool log_until(auto done, std::uint64_t most) {
    const std::string serial(SERIAL_SIZE, 'x');
    for (std::uint64_t command = 0; command < most && !done(); ++command) std::ignore = set_serial(*client, serial);
    return done();
  }
  void log_lines(std::uint64_t count) {
    std::ignore = log_until([] { return false; }, count);
  }

  const TempDir folder;
  // Room for a whole log file, and a little more.
  SmallDisk disk{folder / "data", LONGEST_LOG_FILE + (4 << 20)};
  const Path logs = folder / "data/logs";
  std::optional<TestServer> server;
  std::optional<TestClient> client;
};

TEST_F(FullDisk, TakesWholeLinesOrNoneCountsOnlyThoseAndBeginsTheNextFileAsAnyOther) {
  const Path log = logs / LOG_FILE_NAME;
  const Path previous = logs / PREVIOUS_LOG_FILE_NAME;

  // More than a log file's worth of lines that the disk cannot take: none is cut, and none counts towards its size.
  disk.fill();
  log_lines(LONGEST_LOG_FILE / SERIAL_SIZE + 100);
  EXPECT_FALSE(fs::exists(previous));
  expect_whole_lines(log);

  // Room for the log to grow to its limit and no further, so that the next file is begun on a full disk.
  const std::uint64_t pages = (fs::file_size(log) + SmallDisk::PAGE - 1) / SmallDisk::PAGE;
  disk.free_pages(LONGEST_LOG_FILE / SmallDisk::PAGE - pages);
  ASSERT_TRUE(log_until([&] { return fs::exists(previous); }, 20'000));
  log_lines(10);
  EXPECT_EQ(fs::file_size(log), 0);

  disk.empty();
  std::ignore = set_serial(*client, "after");
  const std::vector<std::string> lines = lines_of(log);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_THAT(lines[0], testing::EndsWith(fmt::format(" {}", LOG_CONTINUED)));
  EXPECT_THAT(lines[1], testing::EndsWith(" production: serial after -> y"));
  expect_whole_lines(previous);
  EXPECT_LE(fs::file_size(previous), LONGEST_LOG_FILE);
  EXPECT_GT(fs::file_size(previous), LONGEST_LOG_FILE - 2 * SERIAL_SIZE);
}

}  // namespace
}  // namespace korvane
