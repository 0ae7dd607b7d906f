// Holds a process that opens a file of a folder, so that a test can act at that very point: while the process waits,
// or by killing it there.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/path.h"

namespace korvane {

class OpenGate {
 public:
  /// A gate on the files directly in `folder`, which lets every open through until it is told to hold one. None, and
  /// why in `reason`, without the rights to watch the folder so.
  static std::unique_ptr<OpenGate> make(const Path& folder, std::string& reason);

  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;
  /// Lets everything through.
  ~OpenGate();

  /// Holds the next open, by another process, of a file whose name ends with `suffix`.
  void hold(std::string suffix);
  /// Waits until an open is held, and returns the file's name; none when none was within the test's patience.
  std::optional<std::string> wait_for_held();
  /// Lets the held open go on, and holds no more.
  void release();

 private:
  explicit OpenGate(int notifier);
  void answer_opens();

  const int notifier_;
  const int stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> suffix_;
  int held_ = -1;  ///< The descriptor of the open held.
  std::string held_name_;
  std::thread thread_;
};

}  // namespace korvane
