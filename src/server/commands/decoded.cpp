// Views of what the decoders have put out.
#include "workspace/views/decoded.h"

#include "server/commands/handlers.h"
#include "workspace/workspace.h"

namespace korvane {

// The workspace pointer is dereferenced unchecked in all the handlers here, so the session must
// have a workspace attached before one of these commands gets this far.
void handle(Session& session, const cmd::Items& command) {
  session.reply_binary(items(command, session.workspace()->decoder_sources()));
}

void handle(Session& session, const cmd::HexPage& command) {
  session.reply_binary(hex_page(command, session.workspace()->decoder_sources()));
}

void handle(Session& session, const cmd::VacTile& command) {
  session.reply_binary(vac_tile(command, session.workspace()->decoder_sources()));
}

// From here on the views leave through `reply`, while items, hex pages and VAC tiles leave through
// `reply_binary`; a client reads the two differently.
void handle(Session& session, const cmd::Vacs& command) {
  session.reply(vacs(command, session.workspace()->decoder_sources()));
}

void handle(Session& session, const cmd::ItemsPage& command) {
  session.reply(items_page(command, session.workspace()->decoder_sources()));
}

void handle(Session& session, const cmd::PacketPage& command) {
  session.reply(packet_page(command, session.workspace()->decoder_sources()));
}

void handle(Session& session, const cmd::PacketGroups& command) {
  session.reply(packet_groups(command, session.workspace()->decoder_sources()));
}

// The sources are asked for anew by each handler, so nothing ties one page to the page before it:
// decoders added or removed in between can change the result.
void handle(Session& session, const cmd::HexPageMerged& command) {
  session.reply(hex_page_merged(command, session.workspace()->decoder_sources()));
}

void handle(Session& session, const cmd::HexFind& command) {
  session.reply(hex_find(command, session.workspace()->decoder_sources()));
}

}  // namespace korvane
