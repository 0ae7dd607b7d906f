// The only file that includes Beast and Asio, which are slow to compile.
#include "server/websocket.h"

#include <atomic>
#include <map>

#include <unistd.h>

// A connection's handlers all run on one thread and need no memory fences, which ThreadSanitizer cannot follow.
#define BOOST_ASIO_DISABLE_FENCED_BLOCK

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "core/budget.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/platform/memory.h"
#include "core/text.h"
#include "core/thread.h"
#include "server/origin.h"

namespace korvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using TcpStream = asio::basic_stream_socket<Tcp, Executor>;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;
using Request = http::request<http::empty_body>;

constexpr std::uint32_t LONGEST_HANDSHAKE = 64 << 10;
constexpr std::string_view FORBIDDEN = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

/// A message's first room, and what it may hold outside the budget of unfinished messages.
constexpr std::size_t FIRST_ROOM = 4 << 10;
constexpr std::size_t OWN_ROOM = 64 << 10;
constexpr std::size_t OWN_PAGES_FROM = 1 << 20;
constexpr std::size_t LARGEST_BUDGET = std::size_t{1} << 30;
/// How long a close frame and the peer's answer may take, once the server has decided to close.
constexpr auto CLOSE_PATIENCE = 5s;
constexpr auto FAILURE_LOG_PAUSE = 1s;

/// An operation that was started, and how it ended.
struct Operation {
  bool running = false;
  beast::error_code error;

  /// The handler to start the operation with.
  auto begin() {
    running = true;
    return [this](beast::error_code outcome, std::size_t = 0) { end(outcome); };
  }

  void end(beast::error_code outcome) {
    running = false;
    error = outcome;
  }
};

bool has_trusted_origin(const Request& request, const SocketAddress& listening) {
  for (auto [field, end] = request.equal_range(http::field::origin); field != end; ++field) {
    if (is_trusted_origin(field->value(), listening)) continue;
    log_line("refused a connection from the origin {}", to_utf8_lossy(field->value()));
    return false;
  }
  return true;
}

std::string describe(std::error_code error) { return fmt::format("{} (os error {})", error.message(), error.value()); }

/// Ends a connection at once: its operations under way end with an error.
void close_now(TcpStream& socket) {
  beast::error_code error;
  if (socket.close(error)) log_line("could not close a connection: {}", describe(error));
}

/// Gives a message's room pages of its own once it is large, so that they go back to the system with the message, and
/// the budget counts what the process holds.
template <typename T>
struct MessageAllocator {
  using value_type = T;

  MessageAllocator() = default;
  template <typename Other>
  explicit MessageAllocator(const MessageAllocator<Other>& /*unused*/) {}

  T* allocate(std::size_t count) {
    if (count * sizeof(T) < OWN_PAGES_FROM) return std::allocator<T>().allocate(count);
    void* const pages = allocate_pages(count * sizeof(T));
    if (pages == nullptr) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }

  void deallocate(T* memory, std::size_t count) {
    if (count * sizeof(T) < OWN_PAGES_FROM) return std::allocator<T>().deallocate(memory, count);
    free_pages(memory, count * sizeof(T));
  }

  bool operator==(const MessageAllocator& /*unused*/) const { return true; }
};

using MessageBuffer = beast::basic_flat_buffer<MessageAllocator<char>>;

/// The room that the unfinished messages of all connections hold beyond their own.
Budget& message_budget() {
  static Budget budget(WebSocket::unfinished_messages_budget());
  return budget;
}

/// What a message's room of this size takes from the budget.
std::size_t charge_of(std::size_t room) { return room > OWN_ROOM ? room - OWN_ROOM : 0; }

}  // namespace

/// Each connection has an event loop of its own, which turns only while its thread is inside one of the calls.
/// A read stays under way from one call to the next.
struct WebSocket::Stream {
  Stream() {
    peer.auto_fragment(false);
    peer.read_message_max(LONGEST_MESSAGE);
  }

  ~Stream() { let_go_of_message(); }

  bool send(asio::const_buffer message, bool is_text) {
    if (!is_open) return false;
    peer.text(is_text);
    peer.async_write(message, write.begin());
    while (write.running) loop.run_one();
    is_open = !write.error;
    return is_open;
  }

  /// Reads the next message, part by part, so that its room is taken from the budget as it grows, and a message that
  /// stops coming is noticed.
  void start_reading() {
    is_reading = true;
    read.running = true;
    read_more();
  }

  void read_more() {
    if (!make_room()) {
      over_budget = true;
      read.end(beast::websocket::error::message_too_big);
      return;
    }
    peer.async_read_some(incoming, incoming.capacity() - incoming.size(), [this](beast::error_code error, std::size_t) {
      if (error || peer.is_message_done()) return read.end(error);
      last_byte = Clock::now();
      if (!is_waiting_for_bytes) wait_for_bytes(last_byte + MESSAGE_PATIENCE);
      read_more();
    });
  }

  /// Makes sure that the message has room for more. False when the budget has none for it.
  bool make_room() {
    const std::size_t room = incoming.capacity();
    if (incoming.size() < room) return true;
    const std::size_t grown = std::clamp(2 * room, FIRST_ROOM, LONGEST_MESSAGE);
    // Beast refuses a message that would pass the longest before this could be full.
    if (grown <= room) return false;
    const std::size_t charge = charge_of(grown) - charge_of(room);
    if (!message_budget().take(charge)) return false;
    charged += charge;
    incoming.reserve(grown);
    return true;
  }

  /// Closes the connection when its message has had no byte since `when` less the patience.
  void wait_for_bytes(Clock::time_point when) {
    is_waiting_for_bytes = true;
    patience.expires_at(when);
    patience.async_wait([this](beast::error_code) {
      is_waiting_for_bytes = false;
      if (!read.running || peer.is_message_done()) return;
      if (Clock::now() < last_byte + MESSAGE_PATIENCE) return wait_for_bytes(last_byte + MESSAGE_PATIENCE);
      log_line("closed a connection whose message got no byte for {} s", MESSAGE_PATIENCE / 1s);
      close_now(peer.next_layer());
    });
  }

  void let_go_of_message() {
    incoming = MessageBuffer();
    message_budget().give_back(std::exchange(charged, 0));
  }

  /// The message of the read that has just ended, if it is text.
  std::optional<std::string> take_text() {
    is_reading = false;
    is_open = !read.error;
    if (over_budget) {
      let_go_of_message();
      log_line("closed a connection whose message would pass the {} MiB that unfinished messages may hold",
               message_budget().limit() >> 20);
      close_with(beast::websocket::close_code::too_big);
      return std::nullopt;
    }
    const MessageBuffer message = std::exchange(incoming, MessageBuffer());
    message_budget().give_back(std::exchange(charged, 0));
    if (!is_open || !peer.got_text()) return std::nullopt;
    return beast::buffers_to_string(message.data());
  }

  /// Sends a close frame, and waits a little for the peer's.
  void close_with(beast::websocket::close_code code) {
    peer.async_close(code, write.begin());
    succeeds_by(write, Clock::now() + CLOSE_PATIENCE);
    is_open = false;
  }

  bool succeeds_by(const Operation& operation, Clock::time_point deadline) {
    while (operation.running) {
      if (loop.run_one_until(deadline) == 0) return false;
    }
    return !operation.error;
  }

  asio::io_context loop{1};
  asio::executor_work_guard<Executor> keep_turning{loop.get_executor()};
  beast::websocket::stream<TcpStream, false> peer{loop};
  Timer patience{loop};
  MessageBuffer incoming;
  std::size_t charged = 0;  ///< What `incoming` has taken from the budget.
  Clock::time_point last_byte;
  Operation read;
  Operation write;
  bool is_reading = false;  ///< From the start of a read until its message is taken.
  bool is_waiting_for_bytes = false;
  bool over_budget = false;
  bool is_open = false;
  std::atomic<bool> woken = false;
  /// The client's request, as `Handshakes` read it, and when its patience runs out.
  std::optional<Request> request;
  Clock::time_point handshake_deadline;
};

std::size_t WebSocket::unfinished_messages_budget() {
  const std::uint64_t eighth = physical_memory_bytes() / 8;
  return eighth > 0 ? std::min<std::uint64_t>(eighth, LARGEST_BUDGET) : LARGEST_BUDGET;
}

Result<std::unique_ptr<WebSocket>, std::error_code> WebSocket::over(Socket stream) {
  try {
    auto created = std::make_unique<Stream>();
    const Tcp protocol = stream.local_address().is_v6 ? Tcp::v6() : Tcp::v4();
    const int descriptor = stream.release();
    beast::error_code error;
    if (created->peer.next_layer().assign(protocol, descriptor, error)) {
      ::close(descriptor);
      return std::unexpected(std::error_code(error));
    }
    return std::unique_ptr<WebSocket>(new WebSocket(std::move(created)));
  } catch (const boost::system::system_error& error) {
    return std::unexpected(std::error_code(error.code()));
  }
}

WebSocket::WebSocket(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

WebSocket::~WebSocket() = default;

bool WebSocket::accept(const SocketAddress& listening) {
  if (!stream_->request || Clock::now() >= stream_->handshake_deadline) return false;
  const Request request = *std::exchange(stream_->request, std::nullopt);
  if (!has_trusted_origin(request, listening)) {
    beast::error_code ignored;
    asio::write(stream_->peer.next_layer(), asio::buffer(FORBIDDEN), ignored);
    return false;
  }
  stream_->peer.async_accept(request, stream_->write.begin());
  stream_->is_open = stream_->succeeds_by(stream_->write, stream_->handshake_deadline);
  return stream_->is_open;
}

std::optional<std::string> WebSocket::first_text_from(const std::string& host, std::chrono::milliseconds patience) {
  stream_->peer.async_handshake(host, "/", stream_->write.begin());
  if (!stream_->succeeds_by(stream_->write, Clock::now() + patience)) return std::nullopt;
  stream_->start_reading();
  if (!stream_->succeeds_by(stream_->read, Clock::now() + patience)) return std::nullopt;
  return stream_->take_text();
}

bool WebSocket::send_text(std::string_view text) { return stream_->send(asio::buffer(text), true); }

bool WebSocket::send_binary(ByteView bytes) { return stream_->send({bytes.data(), bytes.size()}, false); }

std::optional<std::string> WebSocket::receive() {
  while (stream_->is_open) {
    if (!stream_->is_reading) stream_->start_reading();
    while (stream_->read.running) {
      if (stream_->woken.exchange(false)) return std::nullopt;
      stream_->loop.run_one();
    }
    if (auto text = stream_->take_text()) return text;
  }
  return std::nullopt;
}

void WebSocket::wake() {
  if (!stream_->woken.exchange(true)) asio::post(stream_->loop, [] {});
}

bool WebSocket::is_open() const { return stream_->is_open; }

/// One thread turns the event loop of all connections that wait for their handshake.
struct Handshakes::Loop {
  struct Pending {
    Pending(asio::io_context& loop, Tcp protocol) : protocol(protocol), socket(loop), timer(loop) {}

    const Tcp protocol;
    TcpStream socket;
    Timer timer;
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> request;
    bool forbidden = false;
    Clock::time_point deadline;
  };

  Loop(PendingConnections::Limits limits, std::function<void(std::unique_ptr<WebSocket>)> serve)
      : counted(limits), serve(std::move(serve)) {}

  void add(Socket stream, const std::optional<Sender>& sender, bool forbidden, Clock::time_point start) {
    const Tcp protocol = stream.local_address().is_v6 ? Tcp::v6() : Tcp::v4();
    const auto connection = std::make_shared<Pending>(loop, protocol);
    const int descriptor = stream.release();
    beast::error_code error;
    if (connection->socket.assign(protocol, descriptor, error)) {
      ::close(descriptor);
      return log_failure(error);
    }
    connection->forbidden = forbidden;
    connection->deadline = start + WebSocket::HANDSHAKE_PATIENCE;
    connection->request.header_limit(LONGEST_HANDSHAKE);

    const std::uint64_t id = next_id++;
    pending.emplace(id, connection);
    if (sender) {
      for (const std::uint64_t oldest : counted.add(id, *sender)) close(oldest);
    }
    if (!pending.contains(id)) return;
    // Each handler holds the connection, whose buffers its operation may use until it ends.
    http::async_read(connection->socket, connection->buffer, connection->request,
                     [this, id, connection](beast::error_code outcome, std::size_t) { read(id, outcome); });
    connection->timer.expires_at(connection->deadline);
    connection->timer.async_wait([this, id, connection](beast::error_code outcome) {
      if (!outcome) close(id);
    });
  }

  void read(std::uint64_t id, beast::error_code error) {
    const auto found = pending.find(id);
    if (found == pending.end()) return;
    Pending& connection = *found->second;
    if (error || !beast::websocket::is_upgrade(connection.request.get())) return close(id);
    if (connection.forbidden) {
      return asio::async_write(connection.socket, asio::buffer(FORBIDDEN),
                               [this, id, held = found->second](beast::error_code, std::size_t) { close(id); });
    }
    hand_over(id);
  }

  /// Gives the connection an event loop of its own, and to `serve`.
  void hand_over(std::uint64_t id) {
    const std::shared_ptr<Pending> connection = take(id);
    std::unique_ptr<WebSocket::Stream> stream;
    try {
      stream = std::make_unique<WebSocket::Stream>();
    } catch (const boost::system::system_error& failure) {
      return log_failure(failure.code());
    }
    beast::error_code error;
    const int descriptor = connection->socket.release(error);
    if (error) return log_failure(error);
    if (stream->peer.next_layer().assign(connection->protocol, descriptor, error)) {
      ::close(descriptor);
      return log_failure(error);
    }
    stream->request = connection->request.release();
    stream->handshake_deadline = connection->deadline;
    serve(std::unique_ptr<WebSocket>(new WebSocket(std::move(stream))));
  }

  void close(std::uint64_t id) {
    if (const std::shared_ptr<Pending> connection = take(id)) close_now(connection->socket);
  }

  /// Takes the connection out of those pending; its handlers, still to come, then find nothing.
  std::shared_ptr<Pending> take(std::uint64_t id) {
    const auto found = pending.find(id);
    if (found == pending.end()) return nullptr;
    std::shared_ptr<Pending> connection = std::move(found->second);
    pending.erase(found);
    counted.remove(id);
    connection->timer.cancel();
    return connection;
  }

  void log_failure(std::error_code error) {
    if (last_failure_logged && Clock::now() - *last_failure_logged < FAILURE_LOG_PAUSE) return;
    log_line("could not take a connection in: {}", describe(error));
    last_failure_logged = Clock::now();
  }

  asio::io_context loop{1};
  asio::executor_work_guard<Executor> keep_turning{loop.get_executor()};
  /// The loop's first timer makes its descriptors, which would fail once the process has none left.
  Timer unused{loop};
  PendingConnections counted;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
  std::uint64_t next_id = 0;
  std::optional<Clock::time_point> last_failure_logged;
  const std::function<void(std::unique_ptr<WebSocket>)> serve;
  /// Last, so that it starts when all else is there, and ends first.
  std::jthread thread = start_thread("handshakes", [this] {
    // A handler that panicked has been reported; the others go on.
    while (!loop.stopped()) run_guarded([this] { loop.run(); });
  });
};

Handshakes::Handshakes(PendingConnections::Limits limits, std::function<void(std::unique_ptr<WebSocket>)> serve)
    : loop_(std::make_unique<Loop>(limits, std::move(serve))) {}

Handshakes::~Handshakes() { loop_->loop.stop(); }

void Handshakes::add(Socket stream, const std::optional<Sender>& sender, bool forbidden, Clock::time_point start) {
  asio::post(loop_->loop, [loop = loop_.get(), stream = std::move(stream), sender, forbidden, start]() mutable {
    loop->add(std::move(stream), sender, forbidden, start);
  });
}

}  // namespace korvane
