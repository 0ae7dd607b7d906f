// The run of a script's `on_settings`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "script/gui_desc.h"
#include "script/script.h"

namespace korvane {

struct GuiValue;

/// What the script is being set up as.
enum class ScriptKind { decoder, pattern, builder };

struct GuiOutcome {
  GuiDesc gui;  ///< The elements of `page` when a page was asked for, else all of them.
  std::uint32_t n_pages = 1;
  std::uint32_t page = 0;
  std::string verdict;              ///< Why the values are refused; empty when they are not.
  std::optional<std::string> name;  ///< What the script calls the instance.
  std::vector<std::string> logs;
};

/// Has the script describe its settings with the client's `values` in them: one page, or with no `page` all of them,
/// to apply the values. Blocks until the script is done or its time is up.
Result<GuiOutcome> run_gui_script(const Script& script, const ScriptContext& context, ScriptKind kind,
                                  const std::vector<GuiValue>& values, std::optional<std::uint32_t> page);

}  // namespace korvane
