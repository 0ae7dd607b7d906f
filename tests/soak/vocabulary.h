#pragma once

#include <map>

#include "core/json/schema.h"
#include "soak/dice.h"
#include "support/test_json.h"

namespace korvane {

/// The values that a field is given.
struct Choices {
  json::Array usual;  ///< The first one lets the command succeed.
  json::Array rare;
};

/// Where a value stands in a command. The elements of a list stand where the list does.
struct Place {
  std::string_view record;
  std::string_view key;
};

/// What makes sense in the fields of commands. Every text that is sent comes from here, and is never altered: that is
/// what keeps the server's files, programs and downloads inside the playground. Once filled, any thread may read it.
class Vocabulary {
 public:
  /// Knows the protocol's own words and sizes, but no files, addresses or devices.
  Vocabulary();

  /// `places` has blanks between them. Each is a key, or "Record.key", which goes first.
  void add(std::string_view places, const Choices& choices);

  /// A scalar that is not known by its place gets the choices of its type.
  const Choices& choices_for(Place place, const json::Schema& scalar) const;

 private:
  std::map<std::string, Choices> choices_;
};

/// The ends of a numeric type, and its values around zero. None for other scalars.
const json::Array& extremes_of(const json::Schema& scalar);

}  // namespace korvane
