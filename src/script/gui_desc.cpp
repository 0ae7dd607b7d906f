/*
 * Turns the value texts of a settings dialog into typed values, guided by one table with a row for
 * each kind. The row gives the kind's name, its type and its default text, and the type picks the
 * reader that `typed_value` calls. A reader returns none for text that does not fit. Numbers,
 * channels and choices all come out as `double`.
 */
#include "script/gui_desc.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/core.h>

#include "core/text.h"

namespace korvane {
namespace {

enum class ValueType { none, choice, channel, number, flag, text };

struct KindInfo {
  std::string_view name;
  ValueType type;
  std::string_view default_text;
};

/// In the order of `GuiKind`.
constexpr KindInfo KINDS[] = {{"combo", ValueType::choice, "0"},
                              {"baud_selector", ValueType::number, "9600"},
                              {"ch_selector", ValueType::channel, "-1"},
                              {"separator", ValueType::none, ""},
                              {"text_input", ValueType::text, ""},
                              {"info_label", ValueType::none, ""},
                              {"checkbox", ValueType::flag, "false"},
                              {"file_save", ValueType::text, ""},
                              {"file_load", ValueType::text, ""},
                              {"tab", ValueType::none, ""},
                              {"hidden_txt", ValueType::text, ""},
                              {"hidden_int", ValueType::number, "0"},
                              {"selectable_containers", ValueType::choice, "0"},
                              {"container", ValueType::none, ""},
                              {"directory", ValueType::text, ""},
                              {"engineering_input", ValueType::number, "0"}};

// The kind's own number is the index, so a new `GuiKind` needs its row at the same position.
const KindInfo& info_of(GuiKind kind) { return KINDS[std::to_underlying(kind)]; }

std::optional<double> read_number(std::string_view text) {
  const std::optional<double> number = parse_number<double>(trim(text));
  return number && std::isfinite(*number) ? number : std::nullopt;
}

// "3" gives 3 and "-1" gives -1, but "2.5" gives none. Callers that need a lower limit check it
// themselves.
std::optional<double> read_whole(std::string_view text) {
  const std::optional<double> number = read_number(text);
  return number && *number == std::floor(*number) ? number : std::nullopt;
}

std::optional<double> read_choice(const GuiElement& element) {
  const std::vector<std::string>& choices = element.combo_items;
  const std::optional<double> index = read_whole(element.value);
  // These elements have no upper limit here. An empty `index` compares as less than 0 and so ends
  // as none too.
  if (element.kind != GuiKind::combo) return index >= 0 ? index : std::nullopt;
  // 0 is accepted even without choices, so the default text "0" also reads for an empty combo. A
  // position wins over a label: with the choices "1" and "2", the value "1" means position 1,
  // which is "2".
  if (index == 0 || (index > 0 && index < choices.size())) return index;
  // Whatever is no valid position may still be a label: with "9600" and "19200", the value "19200"
  // is out of range as a position and is found here as 1.
  const auto named = std::ranges::find(choices, element.value);
  if (named == choices.end()) return std::nullopt;
  return named - choices.begin();
}

std::optional<bool> read_flag(std::string_view text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

}  // namespace

std::string_view to_string(GuiKind kind) { return info_of(kind).name; }

std::optional<GuiKind> parse_gui_kind(std::string_view name) {
  const auto* found = std::ranges::find(KINDS, name, &KindInfo::name);
  if (found == std::end(KINDS)) return std::nullopt;
  return static_cast<GuiKind>(found - KINDS);
}

// An empty optional from a reader stays none, meaning unreadable text. A kind without a value
// gives a `TypedValue` that holds `NoValue` instead.
std::optional<TypedValue> GuiElement::typed_value() const {
  switch (info_of(kind).type) {
    case ValueType::choice:
      return read_choice(*this);
    case ValueType::channel:
      return read_whole(value);
    case ValueType::number:
      return read_number(value);
    case ValueType::flag:
      return read_flag(value);
    case ValueType::text:
      return value;
    case ValueType::none:
      break;
  }
  return TypedValue();
}

bool holds_value(GuiKind kind) { return info_of(kind).type != ValueType::none; }

std::string_view default_value_text(GuiKind kind) { return info_of(kind).default_text; }

std::string engineering_text(double number, std::string_view unit) {
  struct Prefix {
    double factor;
    std::string_view symbol;
  };
  static constexpr Prefix PREFIXES[] = {{1e12, "T"}, {1e9, "G"},  {1e6, "M"},  {1e3, "k"},  {1, ""},
                                        {1e-3, "m"}, {1e-6, "µ"}, {1e-9, "n"}, {1e-12, "p"}};
  // The factors fall, so the first that fits is the largest: 1500 passes over 1e12, 1e9 and 1e6
  // and stops at 1e3, giving 1.5 and "k".
  const auto* fitting = std::ranges::find_if(PREFIXES, [&](Prefix each) { return std::abs(number) >= each.factor; });
  // Nothing fits 0 or a size below 1e-12, which are written without a prefix.
  const Prefix prefix = fitting == std::end(PREFIXES) ? Prefix{1, ""} : *fitting;
  // Without prefix and unit, a space would be left at the end: "5 " becomes "5".
  return std::string(trim(fmt::format("{:.12g} {}{}", number / prefix.factor, prefix.symbol, unit)));
}

}  // namespace korvane
