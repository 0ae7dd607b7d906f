// Makes the reference in docs/protocol.md from the records' descriptions and comments, and checks that it is current.
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/files.h"
#include "core/text.h"
#include "protocol/catalogue.h"

namespace korvane {
namespace {

using json::Mark;
using json::Schema;

// The document up to and including this line is kept as it stands; what follows it is replaced.
constexpr std::string_view MARKER =
    "<!-- What follows is generated from src/protocol: KORVANE_UPDATE_DOCS=1 ./dev test Reference -->\n";

/// The `///` comments of the headers, under keys such as "cmd::Tile", "cmd::Tile.spp" and "::ChannelDesc".
using Comments = std::map<std::string, std::string>;

// Adds one header's comments to the map. The scope starts empty and changes only where `cmd` or
// `msg` opens, not where it closes, so plain records have to come before both.
void collect_comments(std::string_view header, Comments& comments) {
  static const RE2 SCOPE(R"(namespace (cmd|msg) \{)");
  static const RE2 TYPE(R"(^(?:struct|enum class) (\w+) )");
  // In `DecodeProgress`, this pairs "progress" with "In percent."; the comment has to stand on the
  // field's own line.
  static const RE2 FIELD(R"((\w+)(?: = [^;]+)?; +///< (.*))");
  std::string scope;
  std::string type;
  std::string above;
  for (const std::string_view raw_line : split(header, '\n')) {
    const std::string line(trim(raw_line));
    // Consecutive lines are joined with a space. Any other line, even a blank one, clears them
    // below, so a type's comment must sit directly above it.
    if (line.starts_with("/// ")) {
      above += (above.empty() ? "" : " ") + line.substr(4);
      continue;
    }
    std::string field;
    std::string comment;
    RE2::FullMatch(line, SCOPE, &scope);
    if (RE2::PartialMatch(line, TYPE, &type)) comments[scope + "::" + type] = above;
    if (RE2::PartialMatch(line, FIELD, &field, &comment)) comments[scope + "::" + type + "." + field] = comment;
    above.clear();
  }
}

class Reference {
 public:
  explicit Reference(const Path& headers) {
    for (const auto& entry : fs::directory_iterator(headers)) {
      if (entry.path().extension() == ".h") collect_comments(read_file(entry).value(), comments_);
    }
  }

  std::string text() && {
    text_ += "\n## Commands\n";
    for (const auto& [name, schema] : command_catalogue())
      add_record(fmt::format("### `{}`", name), "cmd", *schema, true);
    // Commands go first, so the types noted up to here are those that they carry. Only these get
    // the "when absent" column, also when messages use them too.
    const std::size_t read_by_server = nested_.size();
    text_ += "\n## Messages\n";
    for (const auto& [name, schema] : message_catalogue())
      add_record(fmt::format("### `{}`", name), "msg", *schema, false);
    text_ += "\n## Records\n";
    // Goes by index, because writing a section calls `note`, which may grow the vector.
    for (std::size_t index = 0; index < nested_.size(); ++index) add_nested(*nested_[index], index < read_by_server);
    return std::move(text_);
  }

 private:
  /// Notes every type that needs a section of its own.
  void note(const Schema& schema) {
    if (schema.element != nullptr) return note(*schema.element);
    if (schema.kind == Schema::Kind::scalar || std::ranges::count(nested_, &schema) > 0) return;
    // Added before its fields are visited, which ends the recursion for a type that contains
    // itself. Types are told apart by their schema's address.
    nested_.push_back(&schema);
    for (const json::Field& field : schema.fields) note(*field.schema);
    for (const Schema* variant : schema.variants) {
      for (const json::Field& field : variant->fields) note(*field.schema);
    }
  }

  // `HwDeviceRow::probes` becomes "list of optional" and a link to the `ProbeModel` section, with
  // the name in lower case as its anchor.
  static std::string type_of(const Schema& schema) {
    if (schema.kind == Schema::Kind::optional) return "optional " + type_of(*schema.element);
    if (schema.kind == Schema::Kind::list) return "list of " + type_of(*schema.element);
    if (schema.kind == Schema::Kind::scalar) return std::string(schema.name);
    return fmt::format("[{}](#{})", schema.name, to_lower(schema.name));
  }

  // The mark wins over the type: `SaveWorkspace::ui_state` is optional but defaulted, so it reads
  // "default", not "null".
  static std::string_view presence_of(Mark mark, const Schema& schema) {
    if (mark == Mark::defaulted) return "default";
    return schema.kind == Schema::Kind::optional ? "null" : "required";
  }

  void add_rows(const std::string& type, const Schema& record, bool is_input, bool flattened) {
    for (const auto& [key, mark, schema, locate] : record.fields) {
      if (mark == Mark::flattened) {
        // A flattened record gets no row itself. Its fields join the outer table, with their
        // comments looked up in the plain scope and, for input, "default" as their presence.
        add_rows(fmt::format("::{}", schema->name), *schema, is_input, true);
        continue;
      }
      note(*schema);
      text_ +=
          fmt::format("| `{}` | {}{} |", key, type_of(*schema), mark == Mark::omitted ? ", left out when null" : "");
      if (is_input) text_ += fmt::format(" {} |", presence_of(flattened ? Mark::defaulted : mark, *schema));
      text_ += fmt::format(" {} |\n", comments_[fmt::format("{}.{}", type, key)]);
    }
  }

  void add_record(std::string_view heading, std::string_view scope, const Schema& record, bool is_input) {
    const std::string type = fmt::format("{}::{}", scope, record.name);
    // Does not stop the test, so one run reports every type without a comment.
    EXPECT_NE(comments_[type], "") << type << " has no comment";
    text_ += fmt::format("\n{}\n\n{}\n", heading, comments_[type]);
    if (record.fields.empty()) return;
    // The columns must match what `add_rows` writes: four for input, three otherwise.
    text_ += is_input ? "\n| key | type | when absent | |\n|---|---|---|---|\n" : "\n| key | type | |\n|---|---|---|\n";
    add_rows(type, record, is_input, false);
  }

  void add_nested(const Schema& schema, bool is_input) {
    add_record(fmt::format("### {}", schema.name), "", schema, is_input);
    if (schema.kind == Schema::Kind::enumeration) {
      text_ += '\n';
      for (const std::string_view word : schema.words) text_ += fmt::format("- \"{}\"\n", word);
    }
    // Variants and words are paired by index, and each variant's type needs a comment of its own.
    for (std::size_t index = 0; index < schema.variants.size(); ++index) {
      add_record(fmt::format("#### `{}` \"{}\"", schema.tag, schema.words[index]), "", *schema.variants[index],
                 is_input);
    }
  }

  Comments comments_;
  std::vector<const Schema*> nested_;
  std::string text_;
};

TEST(Reference, IsCurrent) {
  const Path root = KORVANE_SOURCE_DIR;
  const Path path = root / "docs/protocol.md";
  const std::string document = read_file(path).value();
  // Without the marker, `npos` plus its size would wrap around to a short prefix, and an update
  // would overwrite the document with that, so the test ends here.
  const std::size_t marker = document.find(MARKER);
  ASSERT_NE(marker, std::string::npos);

  const std::string current = document.substr(0, marker + MARKER.size()) + Reference(root / "src/protocol").text();
  // Being set is enough, whatever the value; the document is then rewritten and not compared.
  if (std::getenv("KORVANE_UPDATE_DOCS") != nullptr) {
    EXPECT_TRUE(replace_file(path, current));
  } else {
    EXPECT_TRUE(document == current) << "The records and the document differ. If the protocol is meant to change:\n"
                                     << MARKER;
  }
}

}  // namespace
}  // namespace korvane
