// The settings forms of scripts.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// What the client's form holds for one element. The script reads `value` alone; `engineering_value` is the text
/// that an engineering input shows for it, which the server makes from the script's default and replaces with the one
/// that a client sends. A client that changes `value` sends the `engineering_value` that matches, or the element keeps
/// its old text.
struct GuiValue {
  std::string id;
  std::string value;                             ///< Always text, for numbers and check boxes too.
  std::optional<std::string> engineering_value;  ///< A number with an SI prefix; null keeps the element's.

  bool operator==(const GuiValue&) const = default;
};
KORVANE_RECORD(GuiValue, id, value, defaulted(engineering_value));

/// One element of a script's settings form. Its type is "combo", "baud_selector", "ch_selector", "separator",
/// "text_input", "info_label", "checkbox", "file_save", "file_load", "tab", "hidden_txt", "hidden_int",
/// "selectable_containers", "container", "directory" or "engineering_input".
struct GuiItem {
  std::string id;
  std::string item_type;
  std::string caption;
  std::string parent_id;  ///< The container that holds it.
  std::string value;
  std::vector<std::string> combo_items;  ///< The choices of a list.
  std::string unit;                      ///< Of an engineering input.
  std::string engineering_value;         ///< How an engineering input shows `value`, with an SI prefix.
  std::string def_ch_name;               ///< A channel selector's suggestion, by name, for the client to preselect.
  std::string file_extension;
  std::int32_t page_id = 0;

  bool operator==(const GuiItem&) const = default;
};
KORVANE_RECORD(GuiItem, id, item_type, caption, parent_id, value, combo_items, unit, engineering_value, def_ch_name,
               file_extension, page_id);

namespace msg {

/// Answers a request for a settings form.
struct ScriptGui {
  RequestId id = 0;
  std::uint32_t n_pages = 0;
  std::uint32_t page = 0;
  std::vector<GuiItem> items;        ///< In the order that the script added them.
  std::optional<std::string> error;  ///< The script's refusal of the values, or why it failed.
  std::vector<std::string> logs;     ///< What the script wrote to its console.
};
KORVANE_MESSAGE(ScriptGui, id, n_pages, page, items, error, logs);

}  // namespace msg
}  // namespace korvane
