// What every topic of the protocol builds on. Commands are in `cmd`, messages in `msg`, and the records that they
// carry in plain `korvane`. The wire name of a command or message is its type's name in snake case.
//
// The `///` comments of these records are also the text of docs/protocol.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/sample.h"

namespace korvane {

/// Chosen by the client for a command, and carried back by the reply.
using RequestId = std::uint32_t;

/// Names a decoder, pattern generator or signal builder within its workspace.
using InstanceId = std::uint32_t;

}  // namespace korvane

/// Describes a message as `KORVANE_RECORD` does, and declares the `to_json` that gives its text. The catalogue in
/// "server_msg.cpp" defines it.
#define KORVANE_MESSAGE(Type, ...)          \
  std::string to_json(const Type& message); \
  KORVANE_RECORD(Type, __VA_ARGS__)
