// The generation rows and their signal builders.
#include "server/commands/handlers.h"
#include "server/state.h"
#include "workspace/workspace.h"

namespace korvane {

void handle(Session& session, const cmd::SetGenerationLayout& command) {
  session.workspace()->set_generation_layout({command.samples, command.sample_rate});
}

void handle(Session& session, const cmd::FillGenerationChannel& command) {
  const Result<void> filled = session.workspace()->fill_generation_channel(command.channel, command.source);
  if (!filled) session.reply(msg::Error{.code = "generation", .message = filled.error()});
}

}  // namespace korvane
