// Any frame gives a command or a failure that can be sent, and what is read survives being written and read again.

#include "core/bytes.h"
#include "core/json/value.h"
#include "core/text.h"
#include "fuzz/require.h"
#include "protocol/client_msg.h"

namespace korvane {
namespace {

void check(std::string_view frame) {
  const Result<json::Value> value = json::parse(frame);
  if (value) require(json::parse(to_string(*value)) == value);
  if (const auto id = request_id(frame)) require(value.value()["id"] == *id);

  const Result<ClientMsg> command = decode_command(frame);
  if (!command) return require(is_utf8(command.error()));
  require(value.has_value());
  const std::string encoded = encode_command(*command);
  const Result<ClientMsg> again = decode_command(encoded);
  // A number too large for an f32 is infinite, and thus written as null.
  require(again ? encode_command(*again) == encoded : again.error() == "invalid type: null, expected f32");
}

}  // namespace
}  // namespace korvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvane::check(korvane::text_of({data, size}));
  return 0;
}
