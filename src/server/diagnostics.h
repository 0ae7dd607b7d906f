// The server's memory of failures. A crash record is a text file in the logs folder, named by the time of writing.
// It is pending until a client acknowledges it, and is never deleted.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/path.h"
#include "core/result.h"
#include "protocol/reports.h"

namespace korvane {

/// Turns the raw crash files that the GUI left into records and opens the log file. If that works, every panic leaves
/// a record from then on. Called once, before any thread starts.
void init_diagnostics(const Path& folder);

Result<void> write_crash_record(const Path& folder, std::string_view text);

enum class CrashRecords { pending, acknowledged };

/// Oldest first.
std::vector<Path> list_crash_records(const Path& folder, CrashRecords which);

/// None when the file cannot be read as text.
std::optional<CrashEntry> read_crash_record(const Path& path);

std::vector<CrashEntry> read_pending_crashes(const Path& folder);

/// A record that cannot be renamed stays pending.
void acknowledge_crashes(const Path& folder);

}  // namespace korvane
