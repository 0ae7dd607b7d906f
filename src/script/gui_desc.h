// A script's settings dialog, as its `on_settings` described it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane {

enum class GuiKind : std::uint8_t {
  combo,
  baud_selector,
  ch_selector,
  separator,
  text_input,
  info_label,
  checkbox,
  file_save,
  file_load,
  tab,
  hidden_txt,
  hidden_int,
  selectable_containers,
  container,
  directory,
  engineering_input
};

/// The name that scripts and clients know the kind by.
std::string_view to_string(GuiKind kind);
std::optional<GuiKind> parse_gui_kind(std::string_view name);

/// The value of an element of a kind that holds none, which a script sees as undefined.
///
/// Its copy is its own, not trivial, so that a `TypedValue` that is being copied can be valueless: g++ 12's standard
/// library takes a variant whose types are all trivially copied or texts to be never so, and destroys one whose copy
/// threw, as where it found no memory, through the index of none, which crashes.
struct NoValue {
  NoValue() = default;
  NoValue(const NoValue& /*other*/) noexcept {}  // NOLINT(modernize-use-equals-default): see above.
  NoValue& operator=(const NoValue& /*other*/) = default;
  bool operator==(const NoValue& /*other*/) const = default;
};

/// An element's value as a script sees it; nothing for the kinds that hold none.
using TypedValue = std::variant<NoValue, bool, double, std::string>;

struct GuiElement {
  std::string id;  ///< Empty for a separator or a label that was given none.
  GuiKind kind = GuiKind::combo;
  std::string caption;
  std::string parent_id;
  std::string value;
  std::vector<std::string> combo_items;
  std::string unit;
  std::string engineering_value;
  std::string def_ch_name;
  std::string file_extension;
  std::int32_t page_id = 0;

  /// None when `value` does not read as the kind's type.
  std::optional<TypedValue> typed_value() const;

  bool operator==(const GuiElement&) const = default;
};

struct GuiDesc {
  std::vector<GuiElement> elements;  ///< In the order the script added them.

  bool operator==(const GuiDesc&) const = default;
};

bool holds_value(GuiKind kind);

/// The value text of an element whose script gave no default.
std::string_view default_value_text(GuiKind kind);

/// `number` with an SI prefix: 1500 and "Hz" give "1.5 kHz".
std::string engineering_text(double number, std::string_view unit);

}  // namespace korvane
