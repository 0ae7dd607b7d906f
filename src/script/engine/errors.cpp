/*
 * Turns the exception pending in a context into a line of the script and a message. The line is
 * sought first where an error object was made, then where it was thrown; the defaults of
 * `ScriptError` stand for what cannot be found. Reading and converting the message may run script
 * code, so whatever that throws is cleared as well.
 */
#include "script/engine/errors.h"

#include <optional>

namespace korvane::engine {
namespace {

constexpr std::size_t MAX_MESSAGE_BYTES = 4096;

std::optional<std::uint32_t> line_in_script(JSContext* context, JSObject* stack) {
  JS::RootedObject frame(context, stack);
  JS::RootedString source(context);
  for (; frame; JS::GetSavedFrameParent(context, nullptr, frame, &frame)) {
    bool in_script = false;
    JS::GetSavedFrameSource(context, nullptr, frame, &source);
    if (!JS_StringEqualsAscii(context, source, SCRIPT_SOURCE_NAME, &in_script) || !in_script) continue;
    std::uint32_t line = 0;
    JS::GetSavedFrameLine(context, nullptr, frame, &line);
    return line;
  }
  return std::nullopt;
}

/// Where an `Error` was made. A syntax error has no stack, only its place.
std::optional<std::uint32_t> line_of_error(JSContext* context, JS::HandleObject error) {
  if (const auto line = line_in_script(context, JS::ExceptionStackOrNull(error))) return line;
  const JSErrorReport* report = JS_ErrorFromException(context, error);
  if (report == nullptr || report->filename == nullptr) return std::nullopt;
  if (std::string_view(report->filename) != SCRIPT_SOURCE_NAME) return std::nullopt;
  return report->lineno;
}

std::optional<std::string> shortened_text(JSContext* context, JS::HandleValue value) {
  JSString* string = JS::ToString(context, value);
  if (string == nullptr) return std::nullopt;
  std::string text(MAX_MESSAGE_BYTES, '\0');
  const auto counts = JS_EncodeStringToUTF8BufferPartial(context, string, {text.data(), text.size()});
  if (counts.isNothing()) return std::nullopt;
  // The second count is the bytes written, so this drops the unused rest of the buffer.
  text.resize(mozilla::Get<1>(*counts));
  return text;
}

}  // namespace

ScriptError take_exception(JSContext* context) {
  ScriptError error;
  JS::ExceptionStack thrown(context);
  if (!JS_IsExceptionPending(context) || !JS::StealPendingExceptionStack(context, &thrown)) return error;

  JS::RootedValue message(context, thrown.exception());
  std::optional<std::uint32_t> line;
  if (message.isObject()) {
    const JS::RootedObject object(context, &message.toObject());
    line = line_of_error(context, object);
    // `throw {message: 'x'}` gives "x", while `{code: 5}` has no text there and is converted
    // itself, to "[object Object]".
    if (!JS_GetProperty(context, object, "message", &message) || !message.isString()) message = thrown.exception();
    JS_ClearPendingException(context);
  }
  if (!line) line = line_in_script(context, thrown.stack());
  error.line = line.value_or(error.line);
  error.message = shortened_text(context, message).value_or(error.message);
  JS_ClearPendingException(context);
  return error;
}

}  // namespace korvane::engine
