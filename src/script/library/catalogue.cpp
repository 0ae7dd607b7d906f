/*
 * Turns an XML list of scripts into catalogue entries, and answers questions about their addresses
 * and versions. A fetch downloads the list, parses it, and filters it by the scheme of the
 * catalogue's own address. Entries keep their credentials inside the process; clients get a copy
 * without them, and the address that a client sends back is matched to the full entry again.
 */
#include "script/library/catalogue.h"

#include <algorithm>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/log.h"
#include "core/platform/process.h"
#include "core/text.h"

namespace korvane {
namespace {

/// Gathers the text in and below an element, without recursion.
struct TextPieces : pugi::xml_tree_walker {
  // These point into the document's own text, so they are good only while it lives; text_in joins
  // them into a string of its own.
  std::vector<std::string_view> pieces;

  // Elements have no value of their own, so just text and CDATA add pieces. Returning false would
  // end the walk.
  bool for_each(pugi::xml_node& node) override {
    if (const std::string_view text = trim(node.value()); !text.empty()) pieces.push_back(text);
    return true;
  }
};

// Reads the first child of that name. A missing one is a null node, which has nothing to walk, and
// gives an empty string.
std::string text_in(const pugi::xml_node& script, const char* element) {
  TextPieces text;
  script.child(element).traverse(text);
  return to_utf8_lossy(fmt::to_string(fmt::join(text.pieces, "\n")));
}

/// Without trailing zeros, so that 1.0 equals 1. A part counts as the number that it begins with.
std::vector<std::uint64_t> numbers_of(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : split(trim(version), '.')) {
    // The new number starts at 0 and stays so where the part begins with no digit or overflows:
    // "1.beta.2" gives 1, 0, 2, and "1.9b" gives 1, 9.
    std::from_chars(part.begin(), part.end(), numbers.emplace_back());
  }
  while (!numbers.empty() && numbers.back() == 0) numbers.pop_back();
  return numbers;
}

}  // namespace

std::string catalogue_url() { return env_string("KORVANE_SCRIPTS_URL").value_or(KORVANE_DEFAULT_SCRIPTS_URL); }

HttpAgent library_agent(const ProxySettings& proxy) { return {"library", proxy, 30s}; }

Result<Catalogue> parse_catalogue(std::string_view xml) {
  pugi::xml_document document;
  // The parser works on a copy of the buffer. Empty input is an error here, not an empty
  // catalogue.
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) return fail("{} at byte {}", parsed.description(), parsed.offset);
  const pugi::xml_node scripts = document.child("scripts");
  if (!scripts) return fail("the document is not a list of scripts");

  Catalogue catalogue;
  for (const pugi::xml_node& script : scripts.children("script")) {
    OnlineScript entry{.name = text_in(script, "name"),
                       .version = text_in(script, "version"),
                       .author = text_in(script, "author"),
                       .url = text_in(script, "url"),
                       .description = text_in(script, "description"),
                       .help_url = text_in(script, "help_url"),
                       .release_notes = text_in(script, "release_notes")};
    // The text is trimmed, so an address of blanks alone counts as none.
    if (!entry.url.empty()) catalogue.push_back(std::move(entry));
  }
  return catalogue;
}

Result<Catalogue> fetch_catalogue(const std::string& url, const ProxySettings& proxy) {
  if (url.empty()) return fail("network: no catalogue address is set");
  const Result<std::string> xml = library_agent(proxy).get(url);
  if (!xml) return fail("network: {}", xml.error());
  Result<Catalogue> catalogue = parse_catalogue(*xml);
  if (!catalogue) return fail("parse: {}", catalogue.error());
  // A catalogue that came over plain http keeps its http entries.
  if (is_https(url)) {
    const std::size_t dropped =
        std::erase_if(*catalogue, [](const OnlineScript& entry) { return !is_https(entry.url); });
    if (dropped > 0) log_line("library: left out {} catalogue entries whose address is not https", dropped);
  }
  return catalogue;
}

std::string file_name_in_url(std::string_view url) {
  const std::string shown = without_credentials(url);
  // The query goes before the last slash is sought: "dir/a.js?from=/x" gives "a.js", not "x". A
  // path that ends in a slash gives an empty name.
  const std::string_view path = std::string_view(shown).substr(0, shown.find_first_of("?#"));
  return std::string(path.substr(path.rfind('/') + 1));
}

Catalogue shown_to_clients(Catalogue catalogue) {
  for (OnlineScript& entry : catalogue) {
    entry.url = without_credentials(entry.url);
    entry.help_url = without_credentials(entry.help_url);
  }
  return catalogue;
}

// The result points into the catalogue, which must outlive it unchanged. Where entries differ only
// in their credentials, the address without them finds the first.
const OnlineScript* find_shown(const Catalogue& catalogue, std::string_view url) {
  const auto found = std::ranges::find_if(
      catalogue, [&](const OnlineScript& entry) { return entry.url == url || without_credentials(entry.url) == url; });
  return found == catalogue.end() ? nullptr : &*found;
}

bool is_newer_version(std::string_view version, std::string_view than) {
  // Vectors compare number by number, and a longer one wins after an equal beginning: 1, 0, 1 is
  // greater than 1.
  return numbers_of(version) > numbers_of(than);
}

}  // namespace korvane
