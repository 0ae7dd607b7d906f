#pragma once

#include <functional>
#include <stop_token>

#include "core/platform/file.h"
#include "workspace/files/io_progress.h"

namespace korvane {

struct WorkspaceContent;

/// How many dumps the content's archive has: one for each captured channel, and each generation row that holds data.
std::size_t count_dumps(const WorkspaceContent& content);

/// Writes the archive into an empty file, which a failure leaves incomplete. `dump_written` is called after each dump.
IoResult<> write_archive(File& file, const WorkspaceContent& content, const std::stop_token& cancel,
                         const std::function<void()>& dump_written);

}  // namespace korvane
