#pragma once

#include <gmock/gmock.h>

#include "support/test_client.h"
#include "support/test_server.h"

namespace korvane {

/// The usual start of an end-to-end test: a fresh server, and a client that has been greeted.
class ServerTest : public testing::Test {
 protected:
  explicit ServerTest(Environment environment = {}, const std::function<void(TestServer&)>& prepare = nullptr)
      : server(std::move(environment), prepare) {}

  TestServer server;
  TestClient client{server.address()};
};

}  // namespace korvane
