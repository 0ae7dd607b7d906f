// Taking connections in: accepting them, finding whose they are, and reading their handshakes.
#pragma once

#include <functional>
#include <memory>

#include "core/platform/socket.h"
#include "server/connection/websocket.h"

namespace korvane {

/// Accepts connections on the listener for ever, on this thread and a few others, and hands each whose handshake was
/// read to `serve`. Another account's connection is answered with 403 as soon as it is accepted and looked up, and
/// closed; another machine's counts until its session begins or its descriptor is closed, so that no sender holds more
/// than its share of the server. `ready` runs once every thread that takes connections in runs.
[[noreturn]] void take_connections(Socket& listener, std::function<void(std::unique_ptr<WebSocket>)> serve,
                                   const std::function<void()>& ready);

}  // namespace korvane
