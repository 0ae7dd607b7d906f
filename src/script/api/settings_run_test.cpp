/*
 * Runs `on_settings` bodies with values as a client would send them and checks both sides: what
 * the script saw, through its console lines, and what the client gets, through the elements, page
 * and verdict. `apply_settings` asks for all pages together, and the test of pages calls
 * `run_gui_script` with a page number. Values are matched to elements by id, including the ids
 * that the form makes up.
 */
#include "script/api/settings_run.h"

#include <gmock/gmock.h>

#include "support/script_runs.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

Script settings(std::string_view body) { return script_with(fmt::format("function on_settings(form) {{ {} }}", body)); }

std::vector<std::string> each(const GuiDesc& gui, std::string GuiElement::* field) {
  std::vector<std::string> texts;
  for (const GuiElement& element : gui.elements) texts.push_back(element.*field);
  return texts;
}

// Without `on_settings` there is still one page, numbered 0, with nothing on it.
TEST(SettingsRun, IsOptional) {
  EXPECT_THAT(apply_settings(script_with("")).value(), FieldsAre(GuiDesc(), 1, 0, "", std::nullopt, IsEmpty()));
}

TEST(SettingsRun, ReadsEachValueAsItsType) {
  // The combo has the items "even", "odd" and "9600". "1" is taken as an index, "9600" is too
  // large for one and matches the item at index 2, and "3" is neither, so it is refused and the
  // script sees the default 0. A refused value does not fail the run: the script goes on with the
  // default and the verdict tells the client.
  const struct {
    const char* type;
    std::optional<std::string> sent;
    const char* seen;
    bool refused = false;
  } cases[] = {{"combo", {}, "number 0"},
               {"combo", "1", "number 1"},
               {"combo", "9600", "number 2"},
               {"combo", "odd", "number 1"},
               {"combo", "3", "number 0", true},
               {"selectable_containers", "-1", "number 0", true},
               {"ch_selector", {}, "number -1"},
               {"ch_selector", "1.5", "number -1", true},
               {"baud_selector", {}, "number 9600"},
               {"baud_selector", "inf", "number 9600", true},
               {"hidden_int", "-7", "number -7"},
               {"engineering_input", "2.5e-3", "number 0.0025"},
               {"checkbox", {}, "boolean false"},
               {"checkbox", "1", "boolean true"},
               {"checkbox", "yes", "boolean false", true},
               {"file_load", "é.txt", "string é.txt"},
               {"info_label", "ignored", "undefined undefined"}};
  for (const auto& [type, sent, seen, refused] : cases) {
    SCOPED_TRACE(type + sent.value_or(""));
    const Script script = settings(fmt::format(
        R"(const v = form.add("{}", "x", "X", {{ combo_items: ["even", "odd", "9600"] }}); console.log(typeof v, v);)",
        type));
    // Without `sent` the client sends no value at all, which is not the same as an empty text.
    const GuiOutcome outcome =
        apply_settings(script, sent ? std::vector<GuiValue>{{"x", *sent}} : std::vector<GuiValue>()).value();
    EXPECT_THAT(outcome.logs, ElementsAre(seen));
    // The verdict names the element by its caption "X", not its id "x". `*sent` is read only in
    // the refused cases, which all have a value.
    EXPECT_EQ(outcome.verdict, refused ? fmt::format("X: {} is not a valid value", *sent) : "");
  }
}

// The separator holds no value, so it gets no id and uses up no number: the group is AUTO1 and the
// channel selector inside "a" is AUTO2. Parents follow the nesting, and "last" is back at the top
// level.
TEST(SettingsRun, DescribesGroupsAndNamesElements) {
  const Script script = settings(R"(
    form.add("separator", null, "");
    const chosen = form.group("selectable_containers", null, "Mode", () => {
      form.group("container", "a", "A", () => form.add("ch_selector", null, "Line", { def_ch_name: "TX", value: 2 }));
      form.group("container", "b", "B", () => form.add("file_save", "out", "Log", { file_extension: "csv" }));
    });
    form.add("checkbox", "last", "Last", { value: true });
    form.name = `${form.kind} ${chosen}`;)");
  // Of the two values for AUTO1 the later wins, so `chosen` is 1 and the name "decoder 1". An id
  // that no element has is ignored.
  const GuiOutcome outcome = apply_settings(script, {{"AUTO1", "0"}, {"unknown", "1"}, {"AUTO1", "1"}}).value();
  EXPECT_THAT(each(outcome.gui, &GuiElement::id), ElementsAre("", "AUTO1", "a", "AUTO2", "b", "out", "last"));
  EXPECT_THAT(each(outcome.gui, &GuiElement::parent_id), ElementsAre("", "", "AUTO1", "a", "AUTO1", "b", ""));
  EXPECT_THAT(each(outcome.gui, &GuiElement::value), ElementsAre("", "1", "", "2", "", "", "true"));
  EXPECT_EQ(outcome.gui.elements[3].def_ch_name, "TX");
  EXPECT_EQ(outcome.gui.elements[5].file_extension, "csv");
  EXPECT_EQ(outcome.name, "decoder 1");
  // The group has two containers, 0 and 1, so 2 is out of range.
  EXPECT_EQ(apply_settings(script, {{"AUTO1", "2"}})->verdict, "Mode: 2 is not a valid value");
}

TEST(SettingsRun, KeepsEngineeringTextsUnlessTheClientSendsOne) {
  const Script script = settings(R"(
    for (const [value, unit] of [[1500, "Hz"], [0, "V"], [-0.0000047, "s"], [12, ""], [1e6, "Hz"], [1e6, "Hz"]]) {
      form.add("engineering_input", null, "", { value, unit });
    })");
  const GuiOutcome outcome = apply_settings(script, {{"AUTO5", "5"}, {"AUTO6", "5", "5 Hz"}}).value();
  EXPECT_THAT(each(outcome.gui, &GuiElement::engineering_value),
              ElementsAre("1.5 kHz", "0 V", "-4.7 µs", "12", "1 MHz", "5 Hz"));
}

// Pages count from 0, and the refusal is on page 1. Asking for page 2 with "second" unticked turns
// back to page 1 with the verdict, while asking for page 1 with no values sent shows it without
// one. Of two refusals the first stays. A page number far beyond the end gives the last page, 2.
TEST(SettingsRun, TurnsToThePageOfTheFirstRefusal) {
  const Script script = settings(R"(
    form.add("checkbox", "first", "");
    form.next_page();
    if (!form.add("checkbox", "second", "")) { form.refuse("Tick it."); form.refuse("Too late."); }
    form.next_page();
    form.add("checkbox", "third", "");)");
  const struct {
    std::uint32_t asked;
    std::vector<GuiValue> values;
    std::uint32_t page;
    const char* element;
    const char* verdict;
  } cases[] = {{0, {{"first", "true"}}, 0, "first", ""},
               {1, {}, 1, "second", ""},
               {1, {{"first", "true"}}, 1, "second", "Tick it."},
               {2, {}, 1, "second", "Tick it."},
               {4'000'000'000, {{"second", "true"}}, 2, "third", ""}};
  for (const auto& [asked, values, page, element, verdict] : cases) {
    const GuiOutcome outcome = run_gui_script(script, context_of(), ScriptKind::pattern, values, asked).value();
    // The elements are left out of this match, as the next line checks them; `asked` tells which
    // case failed.
    EXPECT_THAT(outcome, FieldsAre(testing::_, 3, page, verdict, std::nullopt, IsEmpty())) << asked;
    EXPECT_THAT(each(outcome.gui, &GuiElement::id), ElementsAre(element)) << asked;
  }
  // With no page asked for, the elements of all three pages come back, and the refusal does not
  // cut them short.
  const GuiOutcome applied = apply_settings(script).value();
  EXPECT_EQ(applied.gui.elements.size(), 3);
  EXPECT_EQ(applied.verdict, "Tick it.");
}

// Mistakes of the script's author, unlike bad values from the client, fail the whole run. Each
// error names the method called and what was wrong with its argument.
TEST(SettingsRun, NamesTheMistake) {
  const std::pair<const char*, const char*> cases[] = {
      {"form.add('slider', 'x', '')", "form.add: there is no element type \"slider\""},
      {"form.add('combo', 7, '')", "form.add: the id must be a text"},
      {"form.add('combo', 'x', '', { combo_items: [1] })", "form.add: combo_items must be a list of texts"},
      {"form.add('checkbox', 'x', '', { value: 'maybe' })", "form.add: maybe is not a valid default"},
      {"form.group('combo', 'x', '', () => {})", "form.group: a combo cannot hold other elements"},
      {"form.group('tab', 'x', '')", "form.group: the body must be a function"},
      {"form.name = 1", "form.name: the name must be a text"}};
  for (const auto& [body, text] : cases) {
    EXPECT_EQ(apply_settings(settings(body)).error(), std::string("test.js:1: [error] Korvane.") + text);
  }
}

}  // namespace
}  // namespace korvane
