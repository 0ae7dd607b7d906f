/*
 * Keeps an optional generator and a preview's stop flag, which are independent: attaching or
 * removing a generator leaves the flag alone, and the setters do nothing while no generator is
 * attached.
 */
#include "workspace/pattern/slot.h"

namespace korvane {

void PatternSlot::attach(const LoadedScript& script) {
  // Emplacing only into an empty slot lets a new script keep the id, `enabled` and `pausable` of
  // the generator it lands in.
  if (!generator_) generator_.emplace();
  generator_->script = script;
}

bool PatternSlot::remove() { return std::exchange(generator_, std::nullopt).has_value(); }

void PatternSlot::set_enabled(bool enabled) {
  if (generator_) generator_->enabled = enabled;
}

void PatternSlot::set_pausable(bool pausable) {
  if (generator_) generator_->pausable = pausable;
}

PatternSlot::StopFlag PatternSlot::begin_preview() {
  if (preview_stop_) return nullptr;
  // A fresh flag per preview: the caller's copy stays valid after end_preview() drops the slot's,
  // and stopping a later preview does not reach it.
  preview_stop_ = std::make_shared<std::atomic<bool>>(false);
  return preview_stop_;
}

void PatternSlot::stop_preview() {
  if (preview_stop_) *preview_stop_ = true;
}

msg::PatternGenerator PatternSlot::message(bool generate_on_trigger, bool paused) const {
  msg::PatternGenerator message{.generate_on_trigger = generate_on_trigger};
  if (generator_) {
    message.generator = PatternGeneratorInfo{.instance_id = generator_->instance_id,
                                             .file_name = generator_->script.file_name,
                                             .name = generator_->script.name,
                                             .enabled = generator_->enabled,
                                             .pausable = generator_->pausable,
                                             .paused = paused};
  }
  return message;
}

}  // namespace korvane
