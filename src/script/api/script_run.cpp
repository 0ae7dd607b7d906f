/*
 * Gathers a script's program piece by piece and runs it once. The constructor sets the text, entry
 * and memory limit and adds what every run has; the caller then adds functions, preludes and
 * settings, and `execute` moves it all into the engine. Functions pass through `define`, which
 * words their failures for the script. `describe` is called only during the run, so it sees all
 * that was exposed or passed before.
 */
#include "script/api/script_run.h"

#include <set>

#include "core/overloaded.h"
#include "core/saturate.h"
#include "oci/chunk.h"
#include "script/api/every_run.js.h"
#include "script/api/script_files.h"

namespace korvane {
namespace {

/// The functions that only some kinds of run provide. In the others they say so.
constexpr const char* KORVANE_FUNCTIONS[] = {
    // Decoding
    "cursor", "trigger_sample", "oci_sync_get_count", "oci_sync_get_step", "add_item", "add_packet", "add_byte",
    "add_curve",
    // Signals
    "signal",
    // Patterns
    "builder_set_io", "builder_set_idle_level", "builder_set_out_voltage", "builder_set_clock_output",
    "builder_add_step", "builder_loop_start", "builder_loop_end", "builder_add_pause", "builder_add_run",
    "builder_set_repeat_count", "builder_get_max_chunk_size", "builder_get_remaining_trs", "builder_start_chunk",
    "builder_wait_done"};

// A `ch_selector` of -1 reaches the entry function as 0; an element without a typed value becomes
// undefined.
engine::Value setting_of(const GuiElement& element) {
  TypedValue value = element.typed_value().value_or(TypedValue());
  auto* number = std::get_if<double>(&value);
  if (element.kind == GuiKind::ch_selector && number != nullptr && *number < 0) *number = 0;
  return to_script_value(value);
}

}  // namespace

// `script` and `context` are kept by reference and must outlive the run.
ScriptRun::ScriptRun(const Script& script, const ScriptContext& context, RunKind kind, ScriptConsole console)
    : script_(script), kind_(kind), console_(std::move(console)) {
  program_.file_name = script.file_name;
  program_.text = script.text;
  program_.entry = kind.entry;
  program_.entry_is_optional = kind.entry_is_optional;
  program_.memory_limit = script.limits.engine_bytes;

  add_prelude(EVERY_RUN_JS);
  define("describe", [this, &context](const Arguments&) { return describe(context); });
  define("console", [this](const Arguments& arguments) -> Result<engine::Value> {
    console_.write(TRY(arguments.text(0, "the line")));
    return {};
  });
}

engine::Value ScriptRun::describe(const ScriptContext& context) const {
  engine::Record constants = {
      {"api_version", std::string(SCRIPT_API_VERSION)},
      {"device_name", context.device_name},
      {"channel_names", engine::List(context.channel_names.begin(), context.channel_names.end())},
      {"channel_count", static_cast<double>(context.channel_count)},
      {"sample_rate", static_cast<double>(context.sample_rate)},
      {"samples", static_cast<double>(context.samples)},
      {"generator_clock_hz", static_cast<double>(oci::OciConfig().clock_hz)}};
  return engine::Record{{"run_name", std::string(kind_.name)},
                        {"constants", std::move(constants)},
                        {"functions", engine::List(std::begin(KORVANE_FUNCTIONS), std::end(KORVANE_FUNCTIONS))},
                        {"exposed", exposed_},
                        {"settings", settings_}};
}

void ScriptRun::expose(const std::string& name, ApiFunction function) {
  define(name, std::move(function));
  exposed_.emplace_back(name);
}

// A second function under the same name replaces the first. The failure "the path is too long" of
// `open_file` becomes "[error] Korvane.open_file: the path is too long"; exceptions are not caught
// here.
void ScriptRun::define(const std::string& name, ApiFunction function) {
  program_.functions[name] = [name, function = std::move(function)](std::span<const engine::Value> values) {
    Result<engine::Value> result = function(Arguments(values));
    if (!result) result = fail("[error] Korvane.{}: {}", name, result.error());
    return result;
  };
}

// Starting with "" in the set leaves out elements without an id, and of two with the same id the
// first wins. A description with no elements still gives an empty record, not an unset value.
void ScriptRun::pass_settings(const GuiDesc& gui) {
  auto& settings = settings_.emplace<engine::Record>();
  std::set<std::string_view> ids = {""};
  for (const GuiElement& element : gui.elements) {
    if (ids.insert(element.id).second) settings.push_back({element.id, setting_of(element)});
  }
}

// `files` must be made before the program is moved away, since its constructor defines functions
// in it. Its end closes what the script left open.
Result<void> ScriptRun::execute(const std::function<bool()>& should_stop) {
  ScriptFiles files(*this);
  Result<void> result = engine::run(std::move(program_), halt_, [&] {
    if (should_stop()) halt(SCRIPT_STOPPED);
  });
  console_.end_period();
  return result;
}

// The sum sticks at the largest value instead of wrapping round to a small one that would pass.
// With a limit of 100, outputs of 60 and 40 are fine and one more byte halts the run.
bool ScriptRun::count_output(std::uint64_t bytes) {
  output_bytes_ = saturating_add(output_bytes_, bytes);
  if (output_bytes_ <= script_.limits.output_bytes) return true;
  halt(engine::OUT_OF_MEMORY);
  return false;
}

ScriptConsole console_into(std::vector<std::string>& lines) {
  return ScriptConsole([&lines](std::string line) { lines.push_back(std::move(line)); });
}

// For `NoValue` the first lambda wins over the generic one, as a plain function does over an
// equally good template.
engine::Value to_script_value(const TypedValue& value) {
  return std::visit(Overloaded{[](const NoValue&) { return engine::Value(engine::Undefined()); },
                               [](const auto& held) { return engine::Value(held); }},
                    value);
}

}  // namespace korvane
