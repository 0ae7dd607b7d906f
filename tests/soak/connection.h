#pragma once

#include <span>

#include "support/frame_stream.h"
#include "support/test_json.h"

namespace korvane {

/// A session for commands whose answers are not known beforehand. It belongs to one thread.
class Connection {
 public:
  explicit Connection(const SocketAddress& server);

  /// Sends the frames, and returns the text messages that came until the server had dealt with them all. The last one
  /// is the list of workspaces. Panics when the server hangs up, takes longer than `PATIENCE`, or sends what is not
  /// JSON.
  std::vector<Json> exchange(std::span<const std::string> frames);
  std::vector<Json> exchange(const std::string& frame) { return exchange({&frame, 1}); }

  /// The summaries of the open workspaces.
  json::Array workspaces() { return exchange(std::span<const std::string>()).back()["workspaces"].as_array(); }

  FrameStream& frames() { return frames_; }

 private:
  FrameStream frames_;
};

std::string attach_frame(const Json& workspace_id);
std::string close_frame(const Json& workspace_id);

}  // namespace korvane
