// How a long job of a workspace reports: `io_progress` while it runs, and one `io_done` from `Workspace::finish_io`.
#pragma once

#include <cstdint>
#include <string>

#include "core/clock.h"
#include "core/result.h"

namespace korvane {

class Workspace;

/// Why a job did not succeed. The failure of any plain `Result` converts to it.
struct IoFailure {
  IoFailure(std::string text) : text(std::move(text)) {}

  std::string text;
  bool cancelled = false;
};

template <typename T = void>
using IoResult = Result<T, IoFailure>;

/// The failure of a job that has seen its cancel flag.
[[nodiscard]] std::unexpected<IoFailure> io_cancelled();

/// Tells a workspace's clients how far a job has got: at its start, at its end, and at most every 100 ms in between.
/// Used by one thread at a time.
class IoProgress {
 public:
  IoProgress(Workspace& workspace, std::string operation, std::size_t total);

  void step() { set(std::size_t{done_} + 1); }
  void set(std::size_t done);

 private:
  void report();

  Workspace& workspace_;
  const std::string operation_;
  const std::uint32_t total_;
  std::uint32_t done_ = 0;
  Clock::time_point last_report_;
};

}  // namespace korvane
