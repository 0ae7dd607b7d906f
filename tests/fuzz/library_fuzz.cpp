// Any text is a catalogue or is refused, and has a header. Typed into a new script, it stays inside the comment.

#include "core/bytes.h"
#include "core/text.h"
#include "fuzz/require.h"
#include "script/library/catalogue.h"
#include "script/library/header.h"
#include "script/library/new_script.h"
#include "script/library/script_path.h"

namespace korvane {
namespace {

void check(const std::string& text) {
  for (const OnlineScript& entry : parse_catalogue(text).value_or(Catalogue{})) {
    require(!entry.url.empty() && is_utf8(entry.name) && !is_newer_version(entry.version, entry.version));
    if (const auto path = library_script_path("/library", file_name_in_url(entry.url)))
      require(path->parent_path() == "/library");
  }
  require(!parse_script_info("file.js", text).name.empty());

  const std::string script = new_script_text({.name = text});
  require(script.find("*/") == script.rfind("*/"));
}

}  // namespace
}  // namespace korvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::check(std::string(korvane::text_of({data, size})));
  return 0;
}
