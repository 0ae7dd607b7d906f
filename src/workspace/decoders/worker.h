#pragma once

#include <memory>

#include "script/loading.h"

namespace korvane {

class DecoderControls;
class Workspace;

/// Starts the thread that decodes the workspace's capture, and each later one, until `controls` says that the instance
/// is removed. The thread does not keep the workspace alive. Fails where the system starts no thread.
Result<void> run_decoder(Workspace& workspace, InstanceId id, LoadedScript script,
                         std::shared_ptr<DecoderControls> controls);

}  // namespace korvane
