// Holds the server at the first exchange of two names that it makes, so that a test can act just before it or just
// after it, and can have every exchange that would undo another fail.
#pragma once

#include <optional>

#include "core/path.h"
#include "support/child_process.h"

namespace korvane {

class ExchangeGate {
 public:
  /// The gate's pipe is made at `pipe`.
  explicit ExchangeGate(Path pipe);
  ExchangeGate(const ExchangeGate&) = delete;
  ExchangeGate& operator=(const ExchangeGate&) = delete;
  /// Lets the server go on.
  ~ExchangeGate();

  /// What the server is to be started with. With `back_fails`, an error number, each exchange that would undo the one
  /// before it fails with that error. With `plain`, the gate holds the first rename to or from a draft's name, which
  /// is where a file system that cannot exchange names has the exchange begin.
  Environment environment(std::optional<int> back_fails = std::nullopt, bool plain = false) const;

  /// Waits until the server's first exchange waits on the gate; false when it did not within the test's patience.
  [[nodiscard]] bool wait_for_held();
  /// Lets the exchange be made, and holds the server just after it.
  void pass();
  /// Lets the server go on, and holds it no more.
  void release();

 private:
  Path pipe_;
  int writer_ = -1;
};

}  // namespace korvane
