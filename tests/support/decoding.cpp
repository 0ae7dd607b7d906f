/*
 * Puts scripts into a server's library, adds decoders to a workspace and reads back what they
 * decode. A test installs a script, adds it, waits with await_decoded() and then calls
 * decoded_bytes(), which does not itself wait for a done report.
 */
#include "support/decoding.h"

#include <fmt/ranges.h>

#include "core/files.h"
#include "core/panic.h"

namespace korvane {

Path examples_dir() { return EXAMPLES; }

void install_script(const TestServer& server, const std::string& file_name, std::string_view text) {
  server.data().write(server.scripts_dir() / file_name, text);
}

void install_example_script(const TestServer& server, const std::string& file_name) {
  install_script(server, file_name, read_file(examples_dir() / "scripts" / file_name).value());
}

std::string values_field(const Settings& settings) {
  std::vector<std::string> values;
  for (const auto& [id, value] : settings) {
    // Every value is sent as JSON text, numbers too: the setting "gap" of "5" gives
    // {"id":"gap","value":"5"}. The result has no braces around it, so it can be joined to a
    // command's other fields.
    values.push_back(fmt::format(R"({{"id":{},"value":{}}})", json_string(id), json_string(value)));
  }
  return fmt::format(R"("values":[{}])", fmt::join(values, ","));
}

void add_decoder(TestClient& client, const std::string& file_name, const Settings& settings) {
  const Json result = client.request(
      "add_decoder", fmt::format(R"("file_name":{},{})", json_string(file_name), values_field(settings)));
  if (!result["error"].is_null()) panic(to_string(result));
}

Json await_decoded(TestClient& client, int instance_id) {
  return client.await("decode_progress", [&](const Json& report) {
    return report["instance_id"] == instance_id && report["done"] == true;
  });
}

std::string decoded_bytes(TestClient& client, int instance_id) {
  constexpr std::size_t FIRST_VALUE = 14;
  constexpr std::size_t RECORD_BYTES = 19;
  const Bytes page =
      client.request_binary("hex_page", fmt::format(R"("instance_id":{},"offset":0,"count":4294967295)", instance_id));
  std::string values;
  // Takes the bytes at 14, 33, 52 and so on, one for each record. A page of 14 bytes or fewer
  // gives an empty text.
  for (std::size_t at = FIRST_VALUE; at < page.size(); at += RECORD_BYTES) values += char(page[at]);
  return values;
}

}  // namespace korvane
