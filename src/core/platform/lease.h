// The kernel's file leases, which tell whether another open file could have written a file since a moment.
#pragma once

#include <optional>
#include <string>

#include "core/platform/file.h"

namespace korvane {

/// Who else may have written a file since a lease on it was taken.
enum class Writers {
  none,     ///< No other open file: the lease holds.
  some,     ///< Another open file could write it then, or was opened to write it or cut it since: the lease broke.
  unknown,  ///< No lease was taken: the file system gives none, or not to this account, or it is no regular file.
};

/// A read lease on the file that a name of a folder has, from `take` until this is destroyed. The kernel breaks it when
/// another open file is opened to write the file, or cuts it; reading does not. A break is answered by giving the lease
/// up at once, so that the opener never waits for it, and by no signal that could harm the process. The kernel tells
/// the thread that took the lease, which must keep it and not block signals.
class Lease {
 public:
  /// One that was not taken.
  Lease() = default;

  /// Opens the regular file that `name` of `folder` is, without following a link, and takes a lease on it: refused
  /// (`Writers::some`) while another open file may write it, or while another's lease would make the opening wait.
  static Lease take(const File& folder, const std::string& name);

  Writers writers() const;

  /// Whether `name` of `folder` is the file that the lease was taken on; false when it was not taken.
  bool is_at(const File& folder, const std::string& name) const;

  /// The system's error number that refused the lease as `Writers::unknown`; 0 for none, as for a file that was no
  /// regular one, or where the lease was not asked for.
  int refused_by() const { return error_; }

 private:
  Lease(std::optional<File> file, Writers refused, int error = 0)
      : file_(std::move(file)), refused_(refused), error_(error) {}

  std::optional<File> file_;  ///< Open to read only, which a read lease needs; none when the lease was not taken.
  Writers refused_ = Writers::unknown;  ///< Why no lease holds, unless it is `none`.
  int error_ = 0;
};

}  // namespace korvane
