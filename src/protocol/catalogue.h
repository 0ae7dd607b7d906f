// The whole protocol as data, for its documentation and its tests.
#pragma once

#include "core/json/schema.h"

namespace korvane {

/// The key under which a command or a message has its wire name.
inline constexpr std::string_view TYPE_KEY = "type";

struct CatalogueEntry {
  std::string_view wire_name;
  const json::Schema* schema;
};

std::vector<CatalogueEntry> command_catalogue();
std::vector<CatalogueEntry> message_catalogue();

}  // namespace korvane
