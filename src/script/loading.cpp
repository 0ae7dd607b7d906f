/*
 * Turns a file of the scripts folder into either an instance that can run or a reply that
 * describes its settings. Both ways read the file anew and run its settings through
 * `run_gui_script`, but they treat a refusal by the script differently. For an instance it is a
 * failure, while for a settings page it travels along with the items. Each job starts from a
 * result that already holds the panic text, so a run that never reaches its assignment still gives
 * an answer.
 */
#include "script/loading.h"

#include <algorithm>

#include "core/files.h"
#include "core/panic.h"
#include "core/shorten.h"
#include "core/text.h"
#include "script/file_access.h"
#include "script/library/header.h"

namespace korvane {
namespace {

constexpr std::string_view LOAD_PANICKED = "script eval task panicked";
/// An instance's name stands before each of its lines in the log, of which thousands are kept.
constexpr std::size_t MAX_NAME_BYTES = 256;

Script script_of(const Path& folder, const std::string& file_name, std::string text) {
  return {.file_name = file_name,
          .text = std::move(text),
          .folder = folder,
          .file_access = file_access_granted(folder, file_name)};
}

Result<Script> read_script(const LoadRequest& request) {
  std::string text = TRY(read_script_file(request.folder, request.file_name));
  return script_of(request.folder, request.file_name, std::move(text));
}

// A decoder passes as it is; only the other two kinds must have their entry function.
Result<void> check_entry_function(ScriptKind kind, const Script& script) {
  const ScriptCaps caps = script_caps(script.text);
  if (kind == ScriptKind::pattern && !caps.pattern) {
    return fail("{} has no pattern generator (on_pattern_generate)", script.file_name);
  }
  if (kind == ScriptKind::builder && !caps.builder) {
    return fail("{} has no signal builder (on_build_signals)", script.file_name);
  }
  return {};
}

// A refusal stays inside the outcome as its verdict and is no error here, so the page's items and
// logs still reach the client.
Result<GuiOutcome> describe_page(const LoadRequest& request, std::uint32_t page) {
  const Script script = TRY(read_script(request));
  return run_gui_script(script, request.context, request.kind, request.values, page);
}

Result<LoadedScript> apply_values(const LoadRequest& request) {
  Script script = TRY(read_script(request));
  // Comes before the settings run, so a script without the entry function fails before its
  // settings are run.
  TRY(check_entry_function(request.kind, script));
  // Without a page number the outcome holds the elements of all pages, which the instance keeps in
  // `gui`.
  GuiOutcome outcome = TRY(run_gui_script(script, request.context, request.kind, request.values, std::nullopt));
  if (!outcome.verdict.empty()) return std::unexpected(outcome.verdict);
  // Has to come before the text is moved into the result, since the fallback name is worked out
  // from the text too.
  const std::string name = outcome.name.value_or(script_name(request.file_name, script.text));
  return LoadedScript{.folder = request.folder,
                      .file_name = request.file_name,
                      .name = shorten(name, MAX_NAME_BYTES),
                      .gui = std::move(outcome.gui),
                      .script_text = std::move(script.text)};
}

// A builder shares the text of a failed load.
std::string_view gui_panic_text(ScriptKind kind) {
  if (kind == ScriptKind::decoder) return "script GUI task panicked";
  return kind == ScriptKind::pattern ? "pattern GUI task panicked" : LOAD_PANICKED;
}

GuiItem gui_item_row(const GuiElement& element) {
  return {.id = element.id,
          .item_type = std::string(to_string(element.kind)),
          .caption = element.caption,
          .parent_id = element.parent_id,
          .value = element.value,
          .combo_items = element.combo_items,
          .unit = element.unit,
          .engineering_value = element.engineering_value,
          .def_ch_name = element.def_ch_name,
          .file_extension = element.file_extension,
          .page_id = element.page_id};
}

}  // namespace

Script LoadedScript::for_run() const { return script_of(folder, file_name, script_text); }

Result<std::string> read_script_file(const Path& folder, const std::string& file_name) {
  using namespace std::string_view_literals;
  // The `sv` suffix makes the NUL one of the three characters searched for. As a plain literal the
  // set would end before it, and a name with a NUL in it would pass.
  if (file_name.contains("..") || file_name.find_first_of("/\\\0"sv) != std::string::npos) {
    return fail("invalid script file name \"{}\"", file_name);
  }
  const auto content = read_file(folder / file_name);
  if (!content) return fail("cannot read {}: {}", file_name, content.error());
  return to_utf8_lossy(*content);
}

Result<LoadedScript> load_script_instance(const LoadRequest& request) {
  Result<LoadedScript> loaded = fail("{}", LOAD_PANICKED);
  run_guarded([&] { loaded = apply_values(request); });
  return loaded;
}

msg::ScriptGui load_script_gui(RequestId id, const LoadRequest& request, std::uint32_t page) {
  Result<GuiOutcome> outcome = fail("{}", gui_panic_text(request.kind));
  run_guarded([&] { outcome = describe_page(request, page); });
  if (!outcome) return script_gui_failure(id, outcome.error());
  msg::ScriptGui reply = script_config_reply(id, outcome->gui);
  // Replaces the count that `script_config_reply` derived from the items. With only page 0 of two
  // pages in `gui`, that count would be 1.
  reply.n_pages = outcome->n_pages;
  reply.page = outcome->page;
  if (!outcome->verdict.empty()) reply.error = outcome->verdict;
  reply.logs = std::move(outcome->logs);
  return reply;
}

msg::ScriptGui script_config_reply(RequestId id, const GuiDesc& gui) {
  msg::ScriptGui reply{.id = id, .n_pages = 1};
  for (const GuiElement& element : gui.elements) {
    reply.items.push_back(gui_item_row(element));
    // Page ids count from 0, so an element on page 1 makes two pages. An instance without elements
    // still has one page.
    reply.n_pages = std::max<std::uint32_t>(reply.n_pages, element.page_id + 1);
  }
  return reply;
}

msg::ScriptGui script_gui_failure(RequestId id, std::string error) {
  return {.id = id, .n_pages = 1, .error = std::move(error)};
}

}  // namespace korvane
