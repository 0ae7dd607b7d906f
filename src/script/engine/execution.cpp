#include "script/engine/execution.h"

#include "core/text.h"
#include "script/engine/context.h"
#include "script/engine/convert.h"
#include "script/engine/errors.h"
#include "script/engine/memory_gauge.h"
#include "script/engine/promise_jobs.h"

namespace korvane::engine {
namespace {

constexpr JSClass GLOBAL_CLASS = {"Global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};
constexpr const char* INTERNAL_SOURCE_NAME = "korvane";
constexpr std::size_t HOST_FUNCTION_SLOT = 0;
/// A context that holds more than this after a run is not kept for the next.
constexpr std::uint64_t MAX_GARBAGE_BYTES = 16 << 20;
/// A kept context that holds more than this after a run is collected before the next.
constexpr std::uint64_t COLLECTED_GARBAGE_BYTES = 2 << 20;

/// One program in one context. As in the engine itself, a step that returns false has left an exception pending, or
/// else ends the run in a way that nothing catches.
class Execution {
 public:
  Execution(JSContext* context, Link& link)
      : context_(context),
        link_(link),
        program_(link.program),
        jobs_(context),
        gauge_(context, program_.memory_limit, *program_.memory_budget) {
    JS_SetContextPrivate(context, this);
    JS::SetOutOfMemoryCallback(context, [](JSContext* failed, void*) { of(failed).on_out_of_memory(); }, nullptr);
  }

  ~Execution() { JS::SetOutOfMemoryCallback(context_, nullptr, nullptr); }

  Result<void> run() {
    // Runs in one zone share no objects, but find much of their machine code already compiled.
    JS::RealmOptions options;
    options.creationOptions().setNewCompartmentInSystemZone();
    const JS::RootedObject global(
        context_, JS_NewGlobalObject(context_, &GLOBAL_CLASS, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) return fail("{}", OUT_OF_MEMORY);
    const JSAutoRealm realm(context_, global);
    if (!gauge_.start()) return fail("{}", OUT_OF_MEMORY);

    JS::RootedValue argument(context_);
    const bool returned = run_preludes(&argument) && run_script(argument);
    const ScriptError error = !returned && goes_on() ? take_exception(context_) : ScriptError();
    JS_ClearPendingException(context_);
    check_memory();
    if (out_of_memory_) return fail("{}", OUT_OF_MEMORY);
    if (!memory_ || returned) return memory_;
    return fail("{}:{}: {}", program_.file_name, error.line, error.message);
  }

  bool left_little_garbage() const { return goes_on() && gauge_.bytes_last_seen() <= MAX_GARBAGE_BYTES; }
  bool left_garbage_to_collect() const { return gauge_.bytes_last_seen() > COLLECTED_GARBAGE_BYTES; }

  static bool on_interrupt(JSContext* context) {
    Execution& self = of(context);
    return self.guarded([&] { return self.link_.call_host(self.program_.on_tick) && self.check_memory(); });
  }

 private:
  static Execution& of(JSContext* context) { return *static_cast<Execution*>(JS_GetContextPrivate(context)); }

  static bool on_host_call(JSContext* context, unsigned count, JS::Value* values) {
    Execution& self = of(context);
    return self.guarded([&] { return self.call_host(JS::CallArgsFromVp(count, values)); });
  }

  /// The engine throws this as an ordinary exception, which the script must not get away with catching.
  void on_out_of_memory() {
    out_of_memory_ = true;
    JS_RequestInterruptCallback(context_);
  }

  bool goes_on() const { return !link_.ending() && !out_of_memory_ && memory_; }

  /// Runs a callback from the engine, through whose frames no C++ exception may pass.
  bool guarded(auto&& callback) {
    try {
      if (goes_on() && callback()) return true;
    } catch (...) {
      link_.pass_on_panic();
    }
    if (goes_on()) return false;
    // Some built-ins, promises among them, carry on after a failure. They meet the next interrupt at once.
    JS_ClearPendingException(context_);
    JS_RequestInterruptCallback(context_);
    return false;
  }

  bool check_memory() {
    if (goes_on()) memory_ = gauge_.check();
    return goes_on();
  }

  bool call_host(const JS::CallArgs& call) {
    const JS::Value& slot = js::GetFunctionNativeReserved(&call.callee(), HOST_FUNCTION_SLOT);
    const auto& function = *static_cast<const HostFunction*>(slot.toPrivate());
    List arguments;
    if (!read_arguments(context_, call, program_.memory_limit, arguments)) return false;
    Result<Value> result;
    if (!link_.call_host([&] { result = function(arguments); })) return false;
    return result ? make_value(context_, *result, call.rval()) : throw_error(result.error());
  }

  bool throw_error(std::string_view message) {
    JS_ReportErrorUTF8(context_, "%s", to_utf8_lossy(message).c_str());
    return false;
  }

  bool define_function(JS::HandleObject host, const std::string& name, const HostFunction& function) {
    JSFunction* native = js::NewFunctionWithReserved(context_, on_host_call, 0, 0, name.c_str());
    if (native == nullptr) return false;
    const JS::RootedObject object(context_, JS_GetFunctionObject(native));
    js::SetFunctionNativeReserved(object, HOST_FUNCTION_SLOT, JS::PrivateValue(const_cast<HostFunction*>(&function)));
    return JS_DefineProperty(context_, host, name.c_str(), object, JSPROP_ENUMERATE);
  }

  bool define_shared(JS::HandleObject host, std::vector<double>& numbers) {
    const JS::RootedObject buffer(
        context_, JS::NewArrayBufferWithUserOwnedContents(context_, std::span(numbers).size_bytes(), numbers.data()));
    if (!buffer) return false;
    const JS::RootedObject array(context_, JS_NewFloat64ArrayWithBuffer(context_, buffer, 0, -1));
    return array && JS_DefineProperty(context_, host, "shared", array, JSPROP_ENUMERATE);
  }

  bool run_preludes(JS::MutableHandleValue argument) {
    const JS::RootedObject host(context_, JS_NewObjectWithGivenProto(context_, nullptr, nullptr));
    const JS::RootedObject api(context_, JS_NewObjectWithGivenProto(context_, nullptr, nullptr));
    if (!host || !api) return false;
    for (const auto& [name, function] : program_.functions) {
      if (!define_function(host, name, function)) return false;
    }
    if (program_.shared && !define_shared(host, *program_.shared)) return false;

    JS::RootedValueArray<2> parameters(context_);
    parameters[0].setObject(*host);
    parameters[1].setObject(*api);
    JS::RootedValue prelude(context_);
    JS::RootedValue ignored(context_);
    for (const std::string_view body : program_.preludes) {
      // In brackets, the function is compiled at once and not parsed a second time.
      const std::string text = fmt::format("(function (host, api) {{ 'use strict'; {}\n}})", body);
      const JS::RootedScript script(context_, compile_once(context_, INTERNAL_SOURCE_NAME, text));
      if (!script || !JS_ExecuteScript(context_, script, &prelude)) return false;
      if (!JS::Call(context_, JS::UndefinedHandleValue, prelude, parameters, &ignored)) return false;
    }
    return JS_GetProperty(context_, api, "argument", argument);
  }

  bool evaluate(const char* source_name, std::string_view text, JS::MutableHandleValue result) {
    JS::CompileOptions options(context_);
    options.setFileAndLine(source_name, 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    return source.init(context_, text.data(), text.size(), JS::SourceOwnership::Borrowed) &&
           JS::Evaluate(context_, options, source, result);
  }

  bool run_script(JS::HandleValue argument) {
    JS::RootedValue entry(context_);
    if (!evaluate(SCRIPT_SOURCE_NAME, program_.text, &entry)) return false;
    // One that was declared with `const` is no property of the global object.
    const std::string lookup = fmt::format("typeof {0} === 'function' ? {0} : null", program_.entry);
    if (!evaluate(INTERNAL_SOURCE_NAME, lookup, &entry)) return false;
    if (entry.isNull()) return program_.entry_is_optional || throw_error(program_.entry + " is not defined");

    JS::RootedValue returned(context_);
    return link_.call_host(program_.on_entry) &&
           JS::Call(context_, JS::UndefinedHandleValue, entry, JS::HandleValueArray(argument), &returned) &&
           jobs_.run_all(context_) && throw_if_rejected(returned);
  }

  /// An `async` entry function throws by rejecting its promise.
  bool throw_if_rejected(JS::HandleValue returned) {
    if (!returned.isObject()) return true;
    const JS::RootedObject promise(context_, &returned.toObject());
    if (!JS::IsPromiseObject(promise) || JS::GetPromiseState(promise) != JS::PromiseState::Rejected) return true;
    const JS::RootedValue reason(context_, JS::GetPromiseResult(promise));
    JS_SetPendingException(context_, reason);
    return false;
  }

  JSContext* const context_;
  Link& link_;
  const Program& program_;
  PromiseJobs jobs_;
  MemoryGauge gauge_;
  Result<void> memory_;  ///< The gauge's last verdict.
  bool out_of_memory_ = false;
};

}  // namespace

void execute(Link& link) {
  // Whatever happens here, the caller is given a result, or the panic that stands for it.
  Result<void> result;
  JSContext* kept = nullptr;
  bool collect = false;
  try {
    JSContext* context = thread_context(Execution::on_interrupt);
    if (context == nullptr) {
      result = fail("the script engine could not be started");
    } else {
      link.attach(context);
      Execution execution(context, link);
      result = execution.run();
      if (execution.left_little_garbage()) kept = context;
      collect = execution.left_garbage_to_collect();
    }
  } catch (...) {
    link.pass_on_panic();
  }
  link.finish(std::move(result));
  if (!kept) return discard_thread_context();
  // The run's global and what it held, array buffers among them, are garbage now, which the engine would otherwise
  // collect only once its heap grew: a kept context would hold every large run's until then. A small run, such as
  // one of settings, leaves too little to hold up the next run for.
  if (collect) JS_GC(kept);
}

}  // namespace korvane::engine
