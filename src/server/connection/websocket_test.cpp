// A connection woken from another thread, whose allocations all fail: the wake takes no memory there.
#include "server/connection/websocket.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <semaphore>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/thread.h"
#include "server/connection/listener.h"
#include "support/replaced_new.h"

namespace {

/// Set on a thread whose allocations fail; each that it attempts is counted.
thread_local bool fails_every_allocation = false;
std::atomic<int> failed_allocations{0};

}  // namespace

bool replaced_new::fails_now() {
  if (!fails_every_allocation) return false;
  ++failed_allocations;
  return true;
}

// Where asio takes the memory of a handler that has no allocator of its own.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  using AlignedAlloc = void* (*)(std::size_t, std::size_t);
  static const auto next = reinterpret_cast<AlignedAlloc>(dlsym(RTLD_NEXT, "aligned_alloc"));
  if (replaced_new::fails_now()) return nullptr;
  return next(alignment, size);
}

namespace korvane {
namespace {

constexpr auto PATIENCE = 10s;

/// An open connection: the server's end, and a client that sends a text each time it is asked to.
class Connection {
 public:
  Connection() {
    std::promise<std::unique_ptr<WebSocket>> served;
    Handshakes handshakes([&](std::unique_ptr<WebSocket> socket) { served.set_value(std::move(socket)); },
                          [](std::uint64_t) {});
    Socket listener = listen_on("127.0.0.1:0").value();
    const SocketAddress address = listener.local_address();
    std::promise<std::optional<std::string>> greeting;
    client_ = start_thread("client", [this, address, &greeting] {
      auto socket = WebSocket::over(Socket::connect(address, PATIENCE).value()).value();
      greeting.set_value(socket->first_text_from(to_string(address), PATIENCE));
      while (true) {
        asked_.acquire();
        if (is_done_) return;
        if (!socket->send_text("asked")) return;
      }
    });
    handshakes.add(1, listener.accept().value(), Clock::now());
    server_ = served.get_future().get();
    EXPECT_TRUE(server_->accept(address));
    EXPECT_TRUE(server_->send_text("greeting"));
    EXPECT_EQ(greeting.get_future().get(), "greeting");
  }

  ~Connection() {
    is_done_ = true;
    asked_.release();
  }

  WebSocket& server() { return *server_; }
  /// Has the client send a text.
  void ask() { asked_.release(); }

 private:
  std::unique_ptr<WebSocket> server_;
  std::atomic<bool> is_done_ = false;
  std::counting_semaphore<> asked_{0};
  std::jthread client_;
};

TEST(WebSocket, IsWokenByAThreadWhoseAllocationsFail) {
  constexpr int ROUNDS = 2000;
  Connection connection;
  std::counting_semaphore<> receiving{0};
  std::atomic<int> failed_wakes = 0;
  const std::jthread waker = start_thread("waker", [&] {
    fails_every_allocation = true;
    for (int round = 0; round < ROUNDS; ++round) {
      receiving.acquire();
      try {
        connection.server().wake();
      } catch (const std::bad_alloc&) {
        // A wake that failed would leave the receive waiting: the client's text ends it instead.
        ++failed_wakes;
        connection.ask();
      }
    }
    fails_every_allocation = false;
  });
  // Each wake comes before or during its receive, which returns for it.
  int woken = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    receiving.release();
    if (connection.server().receive() == std::nullopt) ++woken;
  }
  EXPECT_EQ(woken, ROUNDS);
  EXPECT_EQ(failed_wakes, 0);
  EXPECT_EQ(failed_allocations, 0);
  EXPECT_TRUE(connection.server().is_open());
}

}  // namespace
}  // namespace korvane
