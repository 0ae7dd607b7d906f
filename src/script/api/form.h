#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "script/api/settings_run.h"

namespace korvane {

/// A settings description in the making, with the client's values put in as the elements arrive.
class Form {
 public:
  explicit Form(const std::vector<GuiValue>& values);

  /// Adds an element whose `value` is its default, and returns its current value. Without an `id` it gets one.
  Result<TypedValue> add(GuiElement element, std::optional<std::string> id);

  /// Adds a group, which holds the elements that follow until `end_group` returns its value.
  Result<void> begin_group(GuiElement element, std::optional<std::string> id);
  TypedValue end_group();

  const GuiElement& last_element() const { return elements_.back(); }

  void next_page() { ++page_; }
  void refuse(std::string text);

  /// The elements and the verdict: of one page, or of all of them.
  GuiOutcome finish(std::optional<std::uint32_t> page) &&;

 private:
  struct ClientValue {
    std::string value;
    std::optional<std::string> engineering_value;
  };
  struct Group {
    std::size_t element;
    TypedValue value;
    double containers = 0;
  };
  struct Refusal {
    std::string text;
    std::int32_t page;
  };

  std::string automatic_id(GuiKind kind);
  void apply_client_value(GuiElement& element);
  void refuse_value(const GuiElement& element);

  const bool client_sent_values_;
  std::map<std::string, ClientValue> unused_values_;
  std::vector<GuiElement> elements_;
  std::vector<Group> open_groups_;
  std::optional<Refusal> refusal_;
  std::int32_t page_ = 0;
  std::uint64_t automatic_ids_ = 0;
};

}  // namespace korvane
