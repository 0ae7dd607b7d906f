/*
 * Runs real scripts from a temporary folder through the loading functions and compares names,
 * errors and replies. The fixture's `request` writes the script and builds the request for it, so
 * one expression sets up and runs a case. `TWO_PAGES` serves most cases: the values given to it
 * decide whether it names the instance, refuses, or just shows its fields.
 */
#include "script/loading.h"

#include <gmock/gmock.h>

#include "support/temp_dir.h"

namespace korvane {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::Field;

class ScriptLoading : public testing::Test {
 protected:
  // Overwrites `a.js` each time, so a request has to be used before the next one is made.
  LoadRequest request(std::string_view text, std::vector<GuiValue> values = {}, ScriptKind kind = ScriptKind::decoder) {
    folder.write("a.js", text);
    return {kind, folder.path(), "a.js", {}, std::move(values)};
  }

  TempDir folder;
};

// Has no entry function of any kind, so it loads as a decoder only, though its settings can be
// shown for other kinds.
constexpr std::string_view TWO_PAGES = R"(// <NAME>Tagged</NAME>
  function on_settings(form) {
    const name = form.add("text_input", "name", "Name");
    if (name === "bad") form.refuse("Not that name.");
    if (name) form.name = name;
    console.log(form.kind);
    form.next_page();
    form.add("checkbox", "flag", "Flag");
  })";

TEST_F(ScriptLoading, ReadsOnlyFilesOfTheFolder) {
  // This file exists, so the refusal of `sub/a.js` below comes from the name and not from a
  // missing file.
  folder.write("sub/a.js", "");
  folder.write("a.js", "\xFF");
  EXPECT_EQ(read_script_file(folder.path(), "a.js"), "\uFFFD");
  for (const std::string& name : {"sub/a.js"s, "sub\\a.js"s, "a..js"s, ".."s, "a.js\0b"s}) {
    EXPECT_EQ(read_script_file(folder.path(), name).error(), "invalid script file name \"" + name + "\"");
  }
  EXPECT_EQ(read_script_file(folder.path(), "b.js").error(), "cannot read b.js: No such file or directory");
}

TEST_F(ScriptLoading, NamesTheInstanceByScriptThenTagThenFile) {
  // Of two values for the same field, the later one counts.
  EXPECT_EQ(load_script_instance(request(TWO_PAGES, {{"name", "first"}, {"name", "Chosen"}}))->name, "Chosen");
  // A value for a field that the script does not have is passed over, and the tag gives the name.
  EXPECT_EQ(load_script_instance(request(TWO_PAGES, {{"unknown", "1"}}))->name, "Tagged");
  EXPECT_EQ(load_script_instance(request(""))->name, "a.js");
}

TEST_F(ScriptLoading, CutsALongNameBetweenCharacters) {
  const std::string start(255, 'n');
  EXPECT_EQ(load_script_instance(request(TWO_PAGES, {{"name", start + "n"}}))->name, start + "n");
  // `µ` takes two bytes in UTF-8, so the name is 257 bytes long and one over the limit. The whole
  // character gives way to the ellipsis; half of it would not be valid UTF-8.
  EXPECT_EQ(load_script_instance(request(TWO_PAGES, {{"name", start + "µ"}}))->name, start + "…");
}

TEST_F(ScriptLoading, RefusesWhatCouldNotRun) {
  EXPECT_EQ(load_script_instance(request(TWO_PAGES, {{"name", "bad"}})).error(), "Not that name.");
  EXPECT_THAT(load_script_instance(request("\nthrow new Error('no')")).error(), testing::StartsWith("a.js:2: "));
  // For a pattern generator, a mention in a comment does not count as the entry function. For a
  // builder it does, as the last case shows.
  EXPECT_EQ(load_script_instance(request("// on_pattern_generate", {}, ScriptKind::pattern)).error(),
            "a.js has no pattern generator (on_pattern_generate)");
  EXPECT_EQ(load_script_instance(request("", {}, ScriptKind::builder)).error(),
            "a.js has no signal builder (on_build_signals)");
  EXPECT_TRUE(load_script_instance(request("// on_build_signals", {}, ScriptKind::builder)));
}

TEST_F(ScriptLoading, ShowsOnePageOrAnInstanceWhole) {
  // The script could not load as a pattern generator, yet its settings page is shown, because
  // `load_script_gui` does not check for the entry function.
  const msg::ScriptGui page = load_script_gui(7, request(TWO_PAGES, {}, ScriptKind::pattern), 1);
  EXPECT_EQ(std::tuple(page.id, page.n_pages, page.page, page.error), std::tuple(7U, 2U, 1U, std::nullopt));
  EXPECT_THAT(
      page.items,
      ElementsAre(GuiItem{.id = "flag", .item_type = "checkbox", .caption = "Flag", .value = "false", .page_id = 1}));
  EXPECT_THAT(page.logs, ElementsAre("pattern"));
  EXPECT_EQ(load_script_gui(7, request(TWO_PAGES, {{"name", "bad"}}), 1).error, "Not that name.");

  const msg::ScriptGui whole =
      script_config_reply(7, load_script_instance(request(TWO_PAGES, {{"flag", "true"}}))->gui);
  // Both pages' items are there, and the count comes from the highest page id, which is 1.
  EXPECT_EQ(whole.n_pages, 2);
  EXPECT_THAT(whole.items, ElementsAre(Field(&GuiItem::id, "name"), Field(&GuiItem::value, "true")));
}

}  // namespace
}  // namespace korvane
