// The views of decoded data. Each answers one command from the decoders' output as it is at that moment, holding no
// lock while it walks the rows. None fails: what does not exist gives an empty answer.
#pragma once

#include "protocol/decoded.h"
#include "workspace/decoders/instances.h"
#include "workspace/views/binary_reply.h"

namespace korvane {

// Of one decoder: decoded.cpp.

BinaryReply items(const cmd::Items& query, const DecoderSources& decoders);
BinaryReply hex_page(const cmd::HexPage& query, const DecoderSources& decoders);
BinaryReply vac_tile(const cmd::VacTile& query, const DecoderSources& decoders);
msg::Vacs vacs(const cmd::Vacs& query, const DecoderSources& decoders);

// Of several, merged by the starts of their rows: merged.cpp.

msg::ItemRows items_page(const cmd::ItemsPage& query, DecoderSources decoders);
msg::Packets packet_page(const cmd::PacketPage& query, DecoderSources decoders);
msg::PacketGroups packet_groups(const cmd::PacketGroups& query, DecoderSources decoders);
msg::HexRows hex_page_merged(const cmd::HexPageMerged& query, DecoderSources decoders);
msg::HexMatch hex_find(const cmd::HexFind& query, DecoderSources decoders);

}  // namespace korvane
