/*
 * Turns a client's text frame into one command and back, and finds the id under which a frame is
 * answered. One schema drives both directions and the command catalogue, so they can't drift
 * apart. Decoding has two stages: the text and its tag are judged first, then the fields are read
 * into the variant that the tag chose.
 */
#include "protocol/client_msg.h"

#include <charconv>

#include "core/json/mapping.h"
#include "protocol/catalogue.h"

namespace korvane {
namespace {

/// A value of two bytes takes about fifty in memory, so the limit on a frame's length alone would allow gigabytes.
constexpr std::size_t MOST_VALUES = std::size_t{1} << 21;

struct Envelope {
  ClientMsg command;
};

// The schema names the alternatives of the one member, and TYPE_KEY says where their tag stands.
constexpr json::Schema ENVELOPE = json::detail::Describer<Envelope>::tagged<&Envelope::command>("ClientMsg", TYPE_KEY);

}  // namespace

Result<ClientMsg> decode_command(std::string_view frame) {
  // The tag is judged as part of the text, so its failures have a position. Those of the fields have none.
  json::Value value;
  json::Outcome syntax = json::read_value(frame, value, MOST_VALUES);
  const auto variant = json::read_tag(ENVELOPE, value, json::Tags::by_word);
  // Where both fail, the earlier failure counts: `{"type":"Tile", broken` reports the unknown
  // name, not the broken text after it.
  const json::Outcome text =
      json::first_failure(std::move(syntax), variant ? json::Outcome{} : json::Refusal(variant.error()));
  if (!text) return std::unexpected(text.error().located_in(frame));

  Envelope envelope;
  // `variant` holds a value here, because its failure would have ended the function above. The
  // looser tag rule serves tags inside the fields, such as a trigger's `"kind":5`; a command's own
  // tag must be a word.
  const json::Outcome fields = json::read_variant(ENVELOPE, *variant, value, &envelope, json::Tags::by_word_or_index);
  if (!fields) return std::unexpected(fields.error().text);
  return std::move(envelope.command);
}

std::string encode_command(ClientMsg command) {
  const Envelope envelope{std::move(command)};
  return json::write_text(ENVELOPE, &envelope, json::Style::message);
}

std::optional<RequestId> request_id(std::string_view frame) {
  json::Value value;
  const json::Outcome syntax = json::read_value(frame, value, MOST_VALUES);
  // A frame over the limit still keeps the values read up to there, so its refusal can carry the
  // id.
  if (!syntax && syntax.error().text != json::TOO_MANY_VALUES) return std::nullopt;
  const auto* id = value["id"].get_if<std::uint64_t>();
  if (id == nullptr || !std::in_range<RequestId>(*id)) return std::nullopt;
  return static_cast<RequestId>(*id);
}

std::optional<RequestId> request_id_in_part(std::string_view beginning) noexcept {
  constexpr std::string_view SPACE = " \t\r\n";
  const std::size_t start = beginning.find_first_not_of(SPACE);
  if (start == std::string_view::npos || beginning[start] != '{') return std::nullopt;
  int depth = 0;
  for (std::size_t at = start; at < beginning.size(); ++at) {
    const char next = beginning[at];
    if (next == '{' || next == '[') ++depth;
    if (next == '}' || next == ']') --depth;
    if (next != '"') continue;
    const std::size_t name = at + 1;
    bool escaped = false;
    // Moves the outer loop's `at` to the closing quote, so brackets inside strings never change
    // the depth.
    for (at = name; at < beginning.size(); ++at) {
      if (!escaped && beginning[at] == '"') break;
      escaped = !escaped && beginning[at] == '\\';
    }
    if (at >= beginning.size()) return std::nullopt;
    // Depth 1 is the outermost object: `{"options":{"id":5},"id":6}` gives 6.
    if (depth != 1 || beginning.substr(name, at - name) != "id") continue;
    const std::size_t colon = beginning.find_first_not_of(SPACE, at + 1);
    // Without a colon the string is a value, not a key.
    if (colon == std::string_view::npos || beginning[colon] != ':') continue;
    const std::size_t value = beginning.find_first_not_of(SPACE, colon + 1);
    if (value == std::string_view::npos) return std::nullopt;
    std::uint64_t id = 0;
    const char* const end = beginning.data() + beginning.size();
    const auto [after, error] = std::from_chars(beginning.data() + value, end, id);
    // A number that the bytes at hand cut off, or one that goes on as a fraction, is no id.
    if (error != std::errc() || after == end || std::string_view(".eE").contains(*after)) return std::nullopt;
    if (!std::in_range<RequestId>(id)) return std::nullopt;
    return static_cast<RequestId>(id);
  }
  return std::nullopt;
}

std::vector<CatalogueEntry> command_catalogue() {
  // The schema's words and variants run in parallel, so one index serves both.
  std::vector<CatalogueEntry> entries(ENVELOPE.words.size());
  for (std::size_t index = 0; index < entries.size(); ++index)
    entries[index] = {ENVELOPE.words[index], ENVELOPE.variants[index]};
  return entries;
}

}  // namespace korvane
