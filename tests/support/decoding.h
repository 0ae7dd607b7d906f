// Decoders, as a client of the built server uses them.
#pragma once

#include <map>
#include <string>

#include "support/test_client.h"
#include "support/test_server.h"

namespace korvane {

/// A script's settings: the value text for each element id.
using Settings = std::map<std::string, std::string>;

Path examples_dir();

/// These put a script into the server's library.
void install_script(const TestServer& server, const std::string& file_name, std::string_view text);
void install_example_script(const TestServer& server, const std::string& file_name);

/// The "values" field of a command.
std::string values_field(const Settings& settings);

/// A workspace numbers its instances from 1. A refusal is a panic.
void add_decoder(TestClient& client, const std::string& file_name, const Settings& settings = {});

/// Passes over messages up to the instance's done report.
Json await_decoded(TestClient& client, int instance_id);

/// The values of all the instance's bytes.
std::string decoded_bytes(TestClient& client, int instance_id);

}  // namespace korvane
