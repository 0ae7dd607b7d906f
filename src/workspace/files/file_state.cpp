#include "workspace/files/file_state.h"

#include "protocol/files.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

std::string message_of(const FileState& file) {
  msg::FileState message{.dirty = file.dirty, .legacy = file.legacy};
  if (file.path) message.path = file.path->string();
  return to_json(message);
}

}  // namespace

void Workspace::mark_dirty() {
  const auto file = file_.lock();
  ++file->changes;
  if (!std::exchange(file->dirty, true)) broadcast(message_of(*file));
}

std::string Workspace::file_state_message() const { return message_of(*file_.lock()); }

void Workspace::set_ui_state(std::string text) { ui_state_.replace(std::move(text)); }

std::optional<std::string> Workspace::ui_state_message() const {
  const auto text = ui_state_.lock();
  if (!*text) return std::nullopt;
  return to_json(msg::UiState{.state = **text});
}

}  // namespace korvane
