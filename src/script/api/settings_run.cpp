/*
 * Turns a script's calls on a form into a description of its settings. `FormFunctions` reads and
 * checks the arguments of each call, hands the element to the `Form` and returns the value that
 * the script should see. The `Form` combines the script's elements with the client's values, and
 * gives up the outcome only after the run has succeeded. Elements and refusals count as output,
 * and a deadline bounds the time.
 */
#include "script/api/settings_run.h"

#include <algorithm>

#include "script/api/form.h"
#include "script/api/form.js.h"
#include "script/api/script_run.h"

namespace korvane {
namespace {

// The entry is optional, so a script without `on_settings` succeeds with an empty description.
constexpr RunKind SETTINGS = {"settings", "on_settings", true};
// Indexed by the value of `ScriptKind`, so the order must be that of the enum.
constexpr const char* SCRIPT_KIND_NAMES[] = {"decoder", "pattern", "builder"};
/// Far less than other runs may put out, since a description is copied for every run, save and reply.
constexpr std::uint64_t MAX_DESCRIPTION_BYTES = 32 << 20;

/// Where form.js puts the arguments and the options of `add` and `group`.
enum Argument : std::size_t { type, id, caption, value, combo_items, unit, def_ch_name, file_extension };

// A kind that holds no value gets its own default even when the script passes one. Numbers and
// booleans are turned into text, 2 into "2" and true into "true". Whether the text suits the kind
// is not tested here, so "maybe" for a checkbox gets through to the form.
Result<std::string> default_text(const Arguments& arguments, GuiKind kind) {
  if (arguments.is_missing(value) || !holds_value(kind)) return std::string(default_value_text(kind));
  if (const auto* number = arguments[value].get_if<double>()) return fmt::format("{}", *number);
  if (const auto* flag = arguments[value].get_if<bool>()) return fmt::format("{}", *flag);
  if (const auto* text = arguments[value].get_if<std::string>()) return *text;
  return fail("the value must be a number, a boolean or a text");
}

// Leaves the id unset: it goes to the form separately, since the script may leave it to the form
// to choose one.
Result<GuiElement> read_element(const Arguments& arguments) {
  const std::string name = TRY(arguments.text(type, "the type"));
  const std::optional<GuiKind> kind = parse_gui_kind(name);
  if (!kind) return fail("there is no element type \"{}\"", name);
  GuiElement element;
  element.kind = *kind;
  element.caption = TRY(arguments.text(caption, "the caption", ""));
  element.value = TRY(default_text(arguments, *kind));
  element.combo_items = TRY(arguments.texts(combo_items, "combo_items"));
  element.unit = TRY(arguments.text(unit, "the unit", ""));
  element.def_ch_name = TRY(arguments.text(def_ch_name, "def_ch_name", ""));
  element.file_extension = TRY(arguments.text(file_extension, "file_extension", ""));
  return element;
}

// No id is not a failure: the form then names an element that holds a value AUTO1, AUTO2 and so
// on.
Result<std::optional<std::string>> read_id(const Arguments& arguments) {
  if (arguments.is_missing(id)) return std::nullopt;
  return TRY(arguments.text(id, "the id"));
}

// `sizeof` covers the string objects but not their characters, nor the storage of the list. The
// items "even" and "odd" thus add two string objects and 7 bytes. Even an element without any text
// costs something, so a loop that adds them reaches the limit.
std::uint64_t byte_size(const GuiElement& element) {
  std::uint64_t bytes = sizeof element;
  for (const std::string* text : {&element.id, &element.caption, &element.parent_id, &element.value, &element.unit,
                                  &element.engineering_value, &element.def_ch_name, &element.file_extension}) {
    bytes += text->size();
  }
  for (const std::string& choice : element.combo_items) bytes += sizeof(std::string) + choice.size();
  return bytes;
}

/// The form's methods as the script calls them.
class FormFunctions {
 public:
  FormFunctions(ScriptRun& run, Form& form, ScriptKind kind) : run_(run), form_(form) {
    run.add_prelude(FORM_JS);
    // `kind` is captured by value, because the parameter is gone once the constructor returns.
    run.define("form.kind", [kind](const Arguments&) { return SCRIPT_KIND_NAMES[std::to_underlying(kind)]; });
    run.define("form.add", std::bind_front(&FormFunctions::add, this));
    run.define("form.group", std::bind_front(&FormFunctions::begin_group, this));
    run.define("form.end_group", [&form](const Arguments&) { return to_script_value(form.end_group()); });
    run.define("form.next_page", std::bind_front(&FormFunctions::next_page, this));
    run.define("form.refuse", std::bind_front(&FormFunctions::refuse, this));
    run.define("form.name", std::bind_front(&FormFunctions::set_name, this));
  }

  // A name set to "" counts as none.
  std::optional<std::string> name() const { return name_.empty() ? std::nullopt : std::optional(name_); }

 private:
  Result<engine::Value> add(const Arguments& arguments) {
    GuiElement element = TRY(read_element(arguments));
    TypedValue current = TRY(form_.add(std::move(element), TRY(read_id(arguments))));
    // Measured after the form has taken the element, so that what the form filled in, such as the
    // id and the parent, counts too.
    run_.count_output(byte_size(form_.last_element()));
    return to_script_value(current);
  }

  // Leaves the group open for the elements that follow. Its value comes later, from
  // `form.end_group`, once the body has run.
  Result<engine::Value> begin_group(const Arguments& arguments) {
    GuiElement element = TRY(read_element(arguments));
    TRY(form_.begin_group(std::move(element), TRY(read_id(arguments))));
    run_.count_output(byte_size(form_.last_element()));
    return {};
  }

  Result<engine::Value> next_page(const Arguments&) {
    form_.next_page();
    return {};
  }

  Result<engine::Value> refuse(const Arguments& arguments) {
    std::string text = TRY(arguments.text(0, "the refusal"));
    // Each refusal counts, also one that comes too late to become the verdict.
    run_.count_output(text.size());
    form_.refuse(std::move(text));
    return {};
  }

  Result<engine::Value> set_name(const Arguments& arguments) {
    name_ = TRY(arguments.text(0, "the name", ""));
    return {};
  }

  ScriptRun& run_;
  Form& form_;
  std::string name_;
};

}  // namespace

Result<GuiOutcome> run_gui_script(const Script& script, const ScriptContext& context, ScriptKind kind,
                                  const std::vector<GuiValue>& values, std::optional<std::uint32_t> page) {
  // The run keeps a reference to its script and reads the limits from it, so the lower limit needs
  // a copy that outlives `run`. A script whose own limit is below 32 MiB keeps that.
  Script limited = script;
  limited.limits.output_bytes = std::min(script.limits.output_bytes, MAX_DESCRIPTION_BYTES);
  std::vector<std::string> logs;
  ScriptRun run(limited, context, SETTINGS, console_into(logs));
  Form form(values);
  // Must come before `execute`, which moves the program with its functions away.
  FormFunctions functions(run, form, kind);

  const std::chrono::seconds allowed = script.limits.settings_time;
  const Clock::time_point deadline = Clock::now() + allowed;
  // The callback halts the run itself and returns false, so that the failure names the time
  // allowed and not `SCRIPT_STOPPED`.
  TRY(run.execute([&] {
    if (Clock::now() >= deadline) run.halt(fmt::format("the script did not finish within {} s", allowed.count()));
    return false;
  }));

  // A failed run has left at the `TRY` above, so a half-described form is not finished.
  GuiOutcome outcome = std::move(form).finish(page);
  outcome.name = functions.name();
  outcome.logs = std::move(logs);
  return outcome;
}

}  // namespace korvane
