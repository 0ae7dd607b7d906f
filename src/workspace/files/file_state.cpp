/*
 * Keeps a workspace's file state and its UI text, each behind a lock of its own, and words the
 * messages that tell clients of them.
 */
#include "workspace/files/file_state.h"

#include "protocol/files.h"
#include "workspace/workspace.h"

namespace korvane {

std::string FileState::message() const {
  msg::FileState message{.dirty = dirty, .legacy = legacy};
  if (path) message.path = path->string();
  return to_json(message);
}

void Workspace::mark_dirty() {
  const auto file = file_.lock();
  ++file->changes;
  // Only the step from clean to dirty is sent, though each change is counted. The lock is still
  // held, so the messages go out in the order of the states.
  if (!std::exchange(file->dirty, true)) broadcast(file->message());
}

std::string Workspace::file_state_message() const { return file_.lock()->message(); }

void Workspace::set_ui_state(std::string text) { ui_state_.replace(std::move(text)); }

std::optional<std::string> Workspace::ui_state_message() const {
  const auto text = ui_state_.lock();
  if (!*text) return std::nullopt;
  return to_json(msg::UiState{.state = **text});
}

}  // namespace korvane
