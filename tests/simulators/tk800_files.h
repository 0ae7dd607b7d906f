#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace korvane {

/// The file store of a simulated TK800's controller, which its device's lock guards.
struct SimulatedFileStore {
  /// Carries out one request, and returns the answer.
  Bytes execute(std::uint8_t operation, ByteView argument);

  std::map<std::string, std::string> files;
  std::optional<std::string> open_file;

  // What a test sets.
  int busy_answers = 0;         ///< So many requests that name a file are not taken.
  std::string damaged_file;     ///< It is stored with a byte wrong.
  std::string unwritable_file;  ///< Its blocks are rejected.
};

}  // namespace korvane
