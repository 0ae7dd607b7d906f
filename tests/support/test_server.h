#pragma once

#include <functional>
#include <set>

#include "core/platform/socket.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {

/// The built server, running with a data folder and a port of its own, no devices and no way to the internet.
/// A server that crashed, panicked or printed a sanitizer's report fails the test when it is stopped or destroyed:
/// its console is printed, and the test's process ends.
class TestServer {
 public:
  /// That of this build, unless `KORVANE_TESTED_SERVER` names another.
  static Path program();
  /// Installs `program()` with CMake below `prefix`, and returns where the installed one lies. A failure ends the test.
  static Path install(const Path& prefix);

  /// Starts the server. `prepare` may first put files into its data folder, and name them in the environment.
  explicit TestServer(Environment environment = {}, const std::function<void(TestServer&)>& prepare = nullptr);
  ~TestServer();

  /// Returns once the server listens. A running one is stopped first; data folder and port stay the same.
  void start();
  /// Kills the server, which gets no chance to tidy up.
  void stop();

  const SocketAddress& address() const { return address_; }
  /// Also the place for a test's own files.
  const TempDir& data() const { return data_; }
  Path scripts_dir() const { return data_ / "scripts-library-v3"; }
  /// What the next start gets.
  Environment& environment() { return environment_; }
  /// What the next start runs, at first `program()`.
  Path& executable() { return executable_; }
  /// Whether a panic that the server reports fails the test, as it does at first. A test that has the server panic
  /// sets it to false; a crash still fails it.
  bool& fails_on_panics() { return fails_on_panics_; }
  /// Whether a server that crashed, or printed a sanitizer's report, fails the test when it is stopped, as it does at
  /// first. A test that judges that itself sets it to false.
  bool& fails_on_crashes() { return fails_on_crashes_; }
  /// Where the next start's standard error goes, in place of the console; -1 for the console.
  int& error_stream() { return error_stream_; }
  ChildProcess& process() { return *process_; }

  /// What the server has printed since its last start: every log line, without the time.
  std::string console() const;
  /// Waits until the console holds `text`.
  [[nodiscard]] bool logs(std::string_view text) const;

  std::multiset<std::string> thread_names() const;
  /// The descriptors that the server holds now.
  std::size_t open_files() const;

 private:
  TempDir data_;
  Socket reservation_;  ///< Bound but not listening: it keeps others off the port, and lets the server on.
  SocketAddress address_;
  Environment environment_;
  Path executable_ = program();
  int error_stream_ = -1;
  bool fails_on_panics_ = true;
  bool fails_on_crashes_ = true;
  std::optional<ChildProcess> process_;
};

}  // namespace korvane
