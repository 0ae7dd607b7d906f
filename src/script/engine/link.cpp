/*
 * Passes a run's context, panic and result between its two threads under one lock. The waiter's
 * condition is the result alone. A panic therefore reaches the caller only once `finish` has
 * followed `pass_on_panic`.
 */
#include "script/engine/link.h"

#include "script/engine/spidermonkey.h"

namespace korvane::engine {

void Link::attach(JSContext* context) { state_.lock()->context = context; }

void Link::pass_on_panic() {
  ending_ = true;
  state_.lock()->panic = std::current_exception();
}

void Link::finish(Result<void> result) {
  gate_ = Gate::closed;
  const auto state = state_.lock();
  // Cleared under the lock that both requests take, so neither can interrupt the context after
  // this.
  state->context = nullptr;
  state->result = std::move(result);
  finished_.notify_one();
}

std::optional<Result<void>> Link::wait_for_result(Clock::duration patience) {
  auto state = state_.lock();
  if (!state.wait_for(finished_, patience, [&] { return state->result.has_value(); })) return std::nullopt;
  if (state->panic) std::rethrow_exception(std::exchange(state->panic, nullptr));
  return state->result;
}

void Link::request_tick() {
  // An urgent request would make a regular expression start over, and after a few times give up.
  const auto state = state_.lock();
  if (state->context != nullptr) JS_RequestInterruptCallbackCanWait(state->context);
}

void Link::request_end() {
  ending_ = true;
  const auto state = state_.lock();
  if (state->context != nullptr) JS_RequestInterruptCallback(state->context);
}

bool Link::abandon() {
  Gate expected = Gate::open;
  // A failed exchange puts the gate's real state into `expected`. A gate that is already closed
  // counts as success, so only `in_use` gives false.
  return gate_.compare_exchange_strong(expected, Gate::closed) || expected == Gate::closed;
}

}  // namespace korvane::engine
