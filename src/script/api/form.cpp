/*
 * Collects settings elements in the order they are added, puts the client's values in place of the
 * defaults and returns the current value of each, so that the script can decide what to add next.
 * A value that cannot be used is noted as a refusal, and the form goes on with a usable one.
 * finish comes last: it picks the page, decides whether the refusal still matters there and moves
 * the elements out.
 */
#include "script/api/form.h"

#include <algorithm>

#include "protocol/gui.h"

namespace korvane {

Form::Form(const std::vector<GuiValue>& values) : client_sent_values_(!values.empty()) {
  for (const GuiValue& sent : values) {
    // If an id was sent twice, the later value wins, but an earlier engineering value stays when
    // the later entry has none.
    ClientValue& kept = unused_values_[sent.id];
    kept.value = sent.value;
    if (sent.engineering_value) kept.engineering_value = sent.engineering_value;
  }
}

Result<TypedValue> Form::add(GuiElement element, std::optional<std::string> id) {
  const std::optional<TypedValue> fallback = element.typed_value();
  if (!fallback) return fail("{} is not a valid default", element.value);
  if (element.kind == GuiKind::engineering_input) {
    // Made from the default, and kept if the client sends a value without such a text.
    element.engineering_value = engineering_text(std::get<double>(*fallback), element.unit);
  }
  element.id = id ? *std::move(id) : automatic_id(element.kind);
  element.page_id = page_;
  if (!open_groups_.empty()) {
    element.parent_id = elements_[open_groups_.back().element].id;
    if (element.kind == GuiKind::container) ++open_groups_.back().containers;
  }
  if (holds_value(element.kind)) apply_client_value(element);

  const std::optional<TypedValue> value = element.typed_value();
  // The element keeps the refused value for display, while the script receives the default.
  if (!value) refuse_value(element);
  elements_.push_back(std::move(element));
  return value.value_or(*fallback);
}

Result<void> Form::begin_group(GuiElement element, std::optional<std::string> id) {
  const GuiKind kind = element.kind;
  if (kind != GuiKind::tab && kind != GuiKind::container && kind != GuiKind::selectable_containers) {
    return fail("a {} cannot hold other elements", to_string(kind));
  }
  TypedValue value = TRY(add(std::move(element), std::move(id)));
  // An index, because the vector may move its elements as it grows.
  open_groups_.push_back({elements_.size() - 1, std::move(value)});
  return {};
}

TypedValue Form::end_group() {
  if (open_groups_.empty()) return {};
  const Group group = std::move(open_groups_.back());
  open_groups_.pop_back();
  // Only now is it known how many there are to choose from.
  const auto* choice = std::get_if<double>(&group.value);
  // Choices count from 0: with 3 containers 2 is accepted, while 3 is refused and becomes 0.
  // Choice 0 stands even without containers.
  if (choice == nullptr || *choice == 0 || *choice < group.containers) return group.value;
  refuse_value(elements_[group.element]);
  return 0.0;
}

void Form::refuse(std::string text) {
  // The first refusal wins.
  if (!refusal_) refusal_ = {text.empty() ? "the values were refused" : std::move(text), page_};
}

GuiOutcome Form::finish(std::optional<std::uint32_t> page) && {
  GuiOutcome outcome;
  outcome.n_pages = page_ + 1;
  if (page) {
    auto shown = static_cast<std::int32_t>(std::min<std::uint32_t>(*page, page_));
    // Page 5 of a form that ends at page 2 shows page 2. A refusal on a later page is dropped, as
    // is one on the shown page if the client has sent nothing yet. One on an earlier page takes
    // the client back there.
    if (refusal_ && (refusal_->page > shown || (refusal_->page == shown && !client_sent_values_))) refusal_.reset();
    if (refusal_) shown = refusal_->page;
    std::erase_if(elements_, [&](const GuiElement& element) { return element.page_id != shown; });
    outcome.page = shown;
  }
  if (refusal_) outcome.verdict = std::move(refusal_->text);
  outcome.gui.elements = std::move(elements_);
  return outcome;
}

std::string Form::automatic_id(GuiKind kind) {
  if (kind == GuiKind::separator || kind == GuiKind::info_label) return "";
  return fmt::format("AUTO{}", ++automatic_ids_);
}

void Form::apply_client_value(GuiElement& element) {
  // Of several elements with one id, the first gets the value.
  auto sent = unused_values_.extract(element.id);
  if (!sent) return;
  element.value = std::move(sent.mapped().value);
  element.engineering_value = sent.mapped().engineering_value.value_or(element.engineering_value);
}

void Form::refuse_value(const GuiElement& element) {
  refuse(fmt::format("{}: {} is not a valid value", element.caption, element.value));
}

}  // namespace korvane
