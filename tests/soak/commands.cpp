/*
 * Turns the schemas of the command catalogue into JSON commands. random_command draws an entry by
 * weight, fills its schema recursively from the vocabulary and the dice, and puts the type in
 * front; mangled_frame then damages such a command, either as a value or as text. extreme_commands
 * uses no dice: it walks the same schemas and lists variations with the usual one first, an order
 * that both the recursion and its caller rely on.
 */
#include "soak/commands.h"

#include "core/text.h"

namespace korvane {
namespace {

using json::Array;
using json::Object;
using json::Schema;

// For commands that WEIGHTS does not list, so a new one is drawn too. At 24, `add_marker` comes
// three times as often.
constexpr std::size_t USUAL_WEIGHT = 8;
/// What builds a workspace up must come more often than what tears it down, or most commands would find nothing.
const std::map<std::string_view, std::size_t> WEIGHTS = {
    {"shutdown", 0},       {"open_workspace", 4},    {"load_workspace", 3},  {"duplicate_workspace", 2},
    {"stop_capture", 3},   {"start_capture", 16},    {"update_firmware", 1}, {"set_device_serial", 1},
    {"ftdi_reset", 1},     {"clear_annotations", 2}, {"clear_measures", 2},  {"discard_overlay", 2},
    {"add_marker", 24},    {"add_measure", 16},      {"overlay_draw", 24},   {"remove_decoder", 3},
    {"remove_pattern", 2}, {"remove_builder", 3},    {"set_scripts_dir", 1}, {"delete_scripts", 2},
    {"rename_script", 2},  {"cancel_io", 4},         {"tile", 24},           {"close_workspace", 1}};

/// Calls `visit` with the place and the schema of each member of the record's object.
void for_each_member(const Schema& record, const auto& visit) {
  for (const json::Field& field : record.fields) {
    if (field.mark == json::Mark::flattened) {
      // A flattened record's members sit in the outer object, but their Place carries the inner
      // record's name.
      for_each_member(*field.schema, visit);
    } else {
      visit(Place{record.name, field.key}, *field.schema);
    }
  }
}

Json with_tag(std::string_view tag, std::string_view word, const Json& record) {
  Object members = record.as_object();
  members.emplace(members.begin(), tag, word);
  return members;
}

// An optional or a list hands its own place down, so that a value inside it is still chosen for
// the field that holds it. A record gives each member a new place.
Json random_value(const Vocabulary& vocabulary, Dice& dice, const Schema& schema, Place place = {}) {
  const auto part = [&](const Schema& of, Place at) { return random_value(vocabulary, dice, of, at); };
  switch (schema.kind) {
    case Schema::Kind::scalar: {
      const Choices& choices = vocabulary.choices_for(place, schema);
      // One draw in 12 is an extreme if the schema has any. Of the others one in 10 is rare, about
      // 7.6% of all draws. `usual` must not be empty, since Dice::below divides by the size.
      if (!extremes_of(schema).empty() && dice.one_in(12)) return dice.pick(extremes_of(schema));
      return dice.pick(!choices.rare.empty() && dice.one_in(10) ? choices.rare : choices.usual);
    }
    case Schema::Kind::optional:
      return dice.one_in(3) ? Json() : part(*schema.element, place);
    case Schema::Kind::list: {
      Array elements(dice.below(dice.one_in(8) ? 20 : 3));
      for (Json& element : elements) element = part(*schema.element, place);
      return elements;
    }
    case Schema::Kind::enumeration:
      return dice.pick(schema.words);
    case Schema::Kind::record: {
      Object members;
      for_each_member(schema, [&](Place at, const Schema& of) { members.emplace_back(at.key, part(of, at)); });
      return members;
    }
    case Schema::Kind::tagged: {
      const std::size_t variant = dice.below(schema.variants.size());
      return with_tag(schema.tag, schema.words[variant], part(*schema.variants[variant], place));
    }
  }
  std::unreachable();
}

/// The usual value first, then that value with each of its numbers at each extreme.
Array variations(const Vocabulary& vocabulary, const Schema& schema, Place place = {});

// Changes one member at a time, so the count grows as a sum and not as a product: members with the
// values [u, a, b] and [v, c] give {u, v}, {a, v}, {b, v} and {u, c}. Every member needs at least
// one value, as the first becomes its usual one.
Array record_variations(const Vocabulary& vocabulary, const Schema& record) {
  Object usual;
  std::vector<Array> members;
  for_each_member(record, [&](Place place, const Schema& schema) {
    members.push_back(variations(vocabulary, schema, place));
    usual.emplace_back(place.key, members.back().front());
  });
  Array records = {Json(usual)};
  for (std::size_t member = 0; member < members.size(); ++member) {
    Object varied = usual;
    for (const Json& value : std::span(members[member]).subspan(1)) {
      varied[member].second = value;
      records.emplace_back(varied);
    }
  }
  return records;
}

Array variations(const Vocabulary& vocabulary, const Schema& schema, Place place) {
  Array values;
  switch (schema.kind) {
    case Schema::Kind::scalar:
      values = extremes_of(schema);
      values.insert(values.begin(), vocabulary.choices_for(place, schema).usual.front());
      break;
    case Schema::Kind::optional:
      // Never left out here, as the numbers inside would then go untried.
      return variations(vocabulary, *schema.element, place);
    case Schema::Kind::list:
      for (const Json& element : variations(vocabulary, *schema.element, place)) values.emplace_back(Array(1, element));
      break;
    case Schema::Kind::enumeration:
      values.emplace_back(schema.words.front());
      break;
    case Schema::Kind::record:
      return record_variations(vocabulary, schema);
    case Schema::Kind::tagged:
      for (std::size_t variant = 0; variant < schema.variants.size(); ++variant) {
        for (const Json& record : variations(vocabulary, *schema.variants[variant])) {
          values.push_back(with_tag(schema.tag, schema.words[variant], record));
        }
      }
  }
  return values;
}

/// Drops, repeats or replaces one part of the value, at any depth.
Json mangled(const Json& value, Dice& dice) {
  static const Array JUNK =
      R"([null, true, -1, 0.5, 1e300, 18446744073709551615, [], [[0]], {}, {"kind":7}])"_json.as_array();
  if (const Array* elements = value.get_if<Array>(); elements != nullptr && !elements->empty()) {
    Array changed = *elements;
    changed.back() = mangled(changed.back(), dice);
    return changed;
  }
  if (value.get_if<Object>() == nullptr || value.size() == 0) return dice.pick(JUNK);
  Object members = value.as_object();
  // The chosen member is dropped one time in four, repeated under the same key three times in 16,
  // and otherwise mangled further down, until a scalar or an empty value gives way to junk.
  const auto member = members.begin() + static_cast<std::ptrdiff_t>(dice.below(members.size()));
  if (dice.one_in(4)) {
    members.erase(member);
  } else if (dice.one_in(4)) {
    members.push_back(*member);
  } else {
    member->second = mangled(member->second, dice);
  }
  return members;
}

// Holds as many copies of an entry as its weight, so that an even pick comes out weighted. A
// weight of 0 leaves no copy, which keeps `shutdown` from ever being drawn.
std::vector<CatalogueEntry> weighted_catalogue() {
  std::vector<CatalogueEntry> entries;
  for (const CatalogueEntry& entry : command_catalogue()) {
    const auto weight = WEIGHTS.find(entry.wire_name);
    entries.insert(entries.end(), weight == WEIGHTS.end() ? USUAL_WEIGHT : weight->second, entry);
  }
  return entries;
}

}  // namespace

Json random_command(const Vocabulary& vocabulary, Dice& dice) {
  static const std::vector<CatalogueEntry> COMMANDS = weighted_catalogue();
  const CatalogueEntry& command = dice.pick(COMMANDS);
  return with_tag(TYPE_KEY, command.wire_name, random_value(vocabulary, dice, *command.schema));
}

std::string mangled_frame(const Json& command, Dice& dice) {
  if (!dice.one_in(4)) return to_string(mangled(command, dice));
  const std::string whole = to_string(command);
  // The cut loses at least the last byte, as `below` stays under the size. It may split a
  // multi-byte character, hence the conversion: a text frame has to be UTF-8.
  const std::string frame = to_utf8_lossy(whole.substr(0, dice.below(whole.size())));
  return dice.one_in(4) ? frame + std::string(1000, '[') : frame;
}

std::vector<Json> extreme_commands(const Vocabulary& vocabulary, const CatalogueEntry& command) {
  Array commands = variations(vocabulary, *command.schema);
  // The first one is the usual command, with no number changed.
  commands.erase(commands.begin());
  for (Json& fields : commands) fields = with_tag(TYPE_KEY, command.wire_name, fields);
  return commands;
}

}  // namespace korvane
