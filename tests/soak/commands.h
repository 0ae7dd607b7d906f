// Commands made from the records' descriptions, so that a new command or field is sent without anyone adding it here.
#pragma once

#include "protocol/catalogue.h"
#include "soak/vocabulary.h"

namespace korvane {

/// Any command but `shutdown`. It is well formed, and most of its values make sense.
Json random_command(const Vocabulary& vocabulary, Dice& dice);

/// The command's frame with something wrong in it. It gains no text that could name a file, a program or a host.
std::string mangled_frame(const Json& command, Dice& dice);

/// For each extreme of each number in the command, however deep: the usual command with that one number changed.
std::vector<Json> extreme_commands(const Vocabulary& vocabulary, const CatalogueEntry& command);

}  // namespace korvane
