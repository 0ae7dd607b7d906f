#pragma once

#include <memory>

#include "core/platform/socket.h"
#include "workspace/workspace.h"

namespace korvane::bench {

/// Serves one workspace from this process, until that ends. The log is silenced.
SocketAddress host(const std::shared_ptr<Workspace>& workspace);

}  // namespace korvane::bench
