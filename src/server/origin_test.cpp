#include "server/origin.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Origin, AdmitsApplicationsAndPagesOfThisMachine) {
  for (const char* origin :
       {"http://localhost", "https://LOCALHOST:5173", "http://app.localhost", "http://127.0.0.1:80", "http://127.8.9.1",
        "http://[::1]", "https://[::1]:3000", "app://korvane", "file://"}) {
    EXPECT_TRUE(is_trusted_origin(origin)) << origin;
  }
}

TEST(Origin, RefusesEveryOtherPage) {
  for (const char* origin :
       {"null", "https://example.com", "HTTP://example.com", "http://localhost.example.com", "http://notlocalhost",
        "http://127.0.0.1.example.com", "http://localhost:80@example.com", "http://example.com/.localhost",
        "http://192.168.1.4:8080", "http://0.0.0.0", "http://[::2]", "http://"}) {
    EXPECT_FALSE(is_trusted_origin(origin)) << origin;
  }
}

}  // namespace
}  // namespace korvane
