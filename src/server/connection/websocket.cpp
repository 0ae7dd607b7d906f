// The only file that includes Beast and Asio, which are slow to compile.
#include "server/connection/websocket.h"

#include <atomic>
#include <deque>
#include <map>

#include <sys/socket.h>
#include <unistd.h>

// A connection's handlers all run on one thread and need no memory fences, which ThreadSanitizer cannot follow.
#define BOOST_ASIO_DISABLE_FENCED_BLOCK

#include <boost/asio/bind_allocator.hpp>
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
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"
#include "server/connection/origin.h"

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
/// What a handshake's read takes at a time: so less than this of what follows the request is read before the 101.
constexpr std::size_t HANDSHAKE_READ = 4 << 10;
constexpr std::string_view FORBIDDEN = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

/// A message's first room, and what it may hold outside the budget of unfinished messages.
constexpr std::size_t FIRST_ROOM = 4 << 10;
constexpr std::size_t OWN_ROOM = 64 << 10;
constexpr std::size_t OWN_PAGES_FROM = 1 << 20;
constexpr std::size_t LARGEST_BUDGET = std::size_t{1} << 30;
/// How long a close frame and the peer's answer may take, once the server has decided to close.
constexpr auto CLOSE_PATIENCE = 5s;
constexpr auto FAILURE_LOG_PAUSE = 1s;

/// Room for what asio and Beast allocate as each of a connection's operations starts: its handler, and the state of the
/// operation that it ends. Beast takes the stream's locks before it starts what it reads or writes with, so that a
/// failed allocation there would leave the stream in no known state; held by the connection, this room takes no memory
/// once the connection is there. Asking for more at once, or larger, than it holds takes it from the heap.
class HandlerMemory {
 public:
  void* allocate(std::size_t size) {
    if (size <= SLOT_SIZE) {
      for (Slot& slot : slots_) {
        if (!std::exchange(slot.is_used, true)) return slot.bytes.data();
      }
    }
    return ::operator new(size);
  }

  void deallocate(void* pointer) noexcept {
    for (Slot& slot : slots_) {
      if (slot.bytes.data() == pointer) {
        slot.is_used = false;
        return;
      }
    }
    ::operator delete(pointer);
  }

 private:
  /// The operations of a connection under way at once: a read and its patience, a write or a close, a pong or a close
  /// that a read answers with, and where one waits for another's turn, its handler. Each takes less than 700 bytes.
  static constexpr std::size_t SLOTS = 6;
  static constexpr std::size_t SLOT_SIZE = 1024;

  struct Slot {
    alignas(std::max_align_t) std::array<std::byte, SLOT_SIZE> bytes;
    bool is_used = false;
  };

  std::array<Slot, SLOTS> slots_;
};

/// Room for the one wake that may be on its way to a connection's loop. Another thread posts it, and the connection's
/// thread lets it go as the wake runs or as the loop ends: so waking a connection takes no memory on the thread that
/// wakes it. A second wake at once, which the connection never posts, or a larger one, takes it from the heap.
class WakeRoom {
 public:
  void* allocate(std::size_t size) {
    if (size <= SIZE && !is_used_.exchange(true, std::memory_order_acquire)) return bytes_.data();
    return ::operator new(size);
  }

  void deallocate(void* pointer) noexcept {
    if (pointer == bytes_.data()) return is_used_.store(false, std::memory_order_release);
    ::operator delete(pointer);
  }

 private:
  /// A posted handler with a pointer to its connection takes less than 100 bytes.
  static constexpr std::size_t SIZE = 128;

  alignas(std::max_align_t) std::array<std::byte, SIZE> bytes_;
  std::atomic<bool> is_used_ = false;
};

/// Hands out a connection's `HandlerMemory`, or its `WakeRoom`, as asio asks a handler's allocator.
template <typename Type, typename Memory = HandlerMemory>
struct HandlerAllocator {
  using value_type = Type;

  explicit HandlerAllocator(Memory& memory) : memory(&memory) {}
  template <typename Other>
  HandlerAllocator(const HandlerAllocator<Other, Memory>& other) : memory(other.memory) {}

  Type* allocate(std::size_t count) {
    if constexpr (alignof(Type) > alignof(std::max_align_t)) return std::allocator<Type>().allocate(count);
    return static_cast<Type*>(memory->allocate(count * sizeof(Type)));
  }

  void deallocate(Type* pointer, std::size_t count) noexcept {
    if constexpr (alignof(Type) > alignof(std::max_align_t)) return std::allocator<Type>().deallocate(pointer, count);
    memory->deallocate(pointer);
  }

  template <typename Other>
  bool operator==(const HandlerAllocator<Other, Memory>& other) const noexcept {
    return memory == other.memory;
  }

  Memory* memory;
};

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

/// Whether the request has no `Origin`, or one alone that is trusted: one that is repeated is refused as one whose
/// pieces would be.
bool has_trusted_origin(const Request& request, const SocketAddress& listening) {
  const auto [first, end] = request.equal_range(http::field::origin);
  if (first == end) return true;
  if (std::next(first) == end && is_trusted_origin(first->value(), listening)) return true;
  std::string origins;
  for (auto field = first; field != end; ++field) {
    origins += fmt::format("{}{}", origins.empty() ? "" : ", ", to_utf8_lossy(field->value()));
  }
  log_line("refused a connection from the origin {}", origins);
  return false;
}

/// Logs the line where there is memory for it: a connection's state never waits on what its log says.
template <typename... Args>
void log_if_memory(fmt::format_string<Args...> message, Args&&... args) noexcept {
  try {
    log_line(message, std::forward<Args>(args)...);
  } catch (...) {
    return;  // Left out where it finds no memory.
  }
}

std::string describe(std::error_code error) { return fmt::format("{} (os error {})", error.message(), error.value()); }

/// Ends a connection at once: its operations under way end with an error.
void close_now(TcpStream& socket) {
  beast::error_code error;
  if (socket.close(error)) log_line("could not close a connection: {}", describe(error));
}

/// Has `socket` take over the descriptor that `stream` holds. Until it has, `stream` holds it, so that the descriptor
/// is closed with `stream` where that fails or panics.
beast::error_code take_over(TcpStream& socket, Socket& stream) {
  const Tcp protocol = stream.local_address().is_v6 ? Tcp::v6() : Tcp::v4();
  beast::error_code error;
  std::ignore = socket.assign(protocol, stream.descriptor(), error);
  if (!error) std::ignore = stream.release();
  return error;
}

/// Whether the header names a field of a body's length, as a line that begins with its name, also with blanks after it.
bool names_a_length(const beast::flat_buffer& header) {
  const std::string text = to_lower(beast::buffers_to_string(header.data()));
  return std::ranges::any_of(split(text, '\n'), [](std::string_view line) {
    return line.starts_with("content-length") || line.starts_with("transfer-encoding");
  });
}

/// Whether a request's header announces a body, which a handshake has none of, also where it does so in a way that
/// cannot be read: with a length that is no number or comes twice, or a field of a length whose line is malformed.
bool announces_body(const http::request_parser<http::empty_body>& request, beast::error_code error,
                    const beast::flat_buffer& header) {
  if (error == http::error::bad_transfer_encoding || error == http::error::bad_content_length ||
      error == http::error::multiple_content_length || error == http::error::body_limit) {
    return true;
  }
  const bool is_malformed = error && &error.category() == &http::make_error_code(http::error::bad_field).category() &&
                            error != http::error::header_limit;
  if (is_malformed) return names_a_length(header);
  if (error || !request.is_header_done()) return false;
  // Repeated with the same value, which the parser lets in.
  return request.chunked() || request.content_length().value_or(0) > 0 ||
         request.get().count(http::field::content_length) > 1 ||
         request.get().count(http::field::transfer_encoding) > 0;
}

/// A connection's socket, which first gives the bytes that were read of it along with the handshake's request.
class Connection {
 public:
  using executor_type = Executor;
  using next_layer_type = TcpStream;

  explicit Connection(asio::io_context& loop) : socket_(loop) {}

  executor_type get_executor() { return socket_.get_executor(); }
  TcpStream& next_layer() { return socket_; }
  const TcpStream& next_layer() const { return socket_; }

  /// Bytes that came before those that the socket still holds.
  void begin_with(std::string bytes) { early_ = std::move(bytes); }

  template <typename Buffers, typename Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          if (early_.empty()) return socket_.async_read_some(into, std::move(handler));
          const std::size_t size = asio::buffer_copy(into, asio::buffer(early_));
          early_.erase(0, size);
          asio::post(socket_.get_executor(), beast::bind_front_handler(std::move(handler), beast::error_code(), size));
        },
        handler, buffers);
  }

  template <typename Buffers, typename Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  TcpStream socket_;
  std::string early_;
};

// How a WebSocket closes its connection, found by Beast by its argument.
template <typename Handler>
void async_teardown(beast::role_type role, Connection& connection, Handler&& handler) {
  beast::websocket::async_teardown(role, connection.next_layer(), std::forward<Handler>(handler));
}

/// A part of a message's room. Once it is large it has pages of its own, so that they go back to the system with the
/// message, and the budget counts what the process holds.
struct Piece {
  explicit Piece(std::size_t size) : size(size), bytes(allocate(size)) {}
  ~Piece() {
    if (size < OWN_PAGES_FROM) {
      std::allocator<char>().deallocate(bytes, size);
    } else {
      free_pages(bytes, size);
    }
  }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  static char* allocate(std::size_t size) {
    if (size < OWN_PAGES_FROM) return std::allocator<char>().allocate(size);
    void* const pages = allocate_pages(size);
    if (pages == nullptr) throw std::bad_alloc();
    return static_cast<char*>(pages);
  }

  const std::size_t size;
  char* const bytes;
  std::size_t used = 0;
};

/// The room of a message that is being read: pieces that stay where they are, so that it grows without copying what
/// it holds, and holds no more than it was given.
class MessageRoom {
 public:
  /// What the message holds, and what its room can hold.
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  void add(std::size_t room) {
    pieces_.emplace_back(room);
    capacity_ += room;
  }

  /// Where the next bytes go, up to the end of the last piece.
  asio::mutable_buffer free_part() {
    if (pieces_.empty()) return {};
    Piece& last = pieces_.back();
    return {last.bytes + last.used, last.size - last.used};
  }

  void commit(std::size_t count) {
    pieces_.back().used += count;
    size_ += count;
  }

  /// What its first piece holds.
  std::string_view beginning() const noexcept {
    if (pieces_.empty()) return {};
    return {pieces_.front().bytes, pieces_.front().used};
  }

  /// Lets go of every piece. Takes no memory, unlike a new room, whose queue allocates as it begins.
  void clear() noexcept {
    pieces_.clear();
    size_ = 0;
    capacity_ = 0;
  }

  std::string text() const {
    std::string text;
    text.reserve(size_);
    for (const Piece& piece : pieces_) text.append(piece.bytes, piece.used);
    return text;
  }

 private:
  std::deque<Piece> pieces_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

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
  /// The handler, with the connection's own room for the operation that it ends.
  template <typename Handler>
  auto in_own_room(Handler&& handler) {
    return asio::bind_allocator(HandlerAllocator<void>(memory), std::forward<Handler>(handler));
  }

  Stream() {
    peer.auto_fragment(false);
    peer.read_message_max(LONGEST_MESSAGE);
    // The loop's queue of timers grows as a timer first waits, which would take memory as the first message comes: it
    // has room for the patience's from now on.
    patience.expires_at(Clock::time_point::max());
    patience.async_wait(in_own_room([](beast::error_code) {}));
    patience.cancel();
  }

  ~Stream() { let_go_of_message(); }

  /// Runs a step of the stream's operations. Where a panic escapes one of them, which the stream's own room for them
  /// leaves to what is not the stream's, its state is not known: the connection is closed at once.
  template <typename Step>
  auto guarded(Step step) {
    try {
      return step();
    } catch (const LostMessage&) {
      throw;
    } catch (...) {
      close_now(socket());
      is_open = false;
      throw;
    }
  }

  bool send(asio::const_buffer message, bool is_text) {
    if (!is_open) return false;
    return guarded([&] {
      peer.text(is_text);
      peer.async_write(message, in_own_room(write.begin()));
      while (write.running) loop.run_one();
      is_open = !write.error;
      return is_open;
    });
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
    const asio::mutable_buffer into = is_lost ? asio::buffer(passed_over) : incoming.free_part();
    peer.async_read_some(into, in_own_room([this](beast::error_code error, std::size_t size) {
                           if (!is_lost) incoming.commit(size);
                           if (is_lost && lost.size == 0) keep_beginning({passed_over.data(), size});
                           if (error || peer.is_message_done()) return read.end(error);
                           last_byte = Clock::now();
                           if (!is_waiting_for_bytes) wait_for_bytes(last_byte + MESSAGE_PATIENCE);
                           read_more();
                         }));
  }

  /// Makes sure that the message has room for more: for the rest of the frame that is being read, as its header gives
  /// it, but no more than the message holds already, so that a frame that announces more than it sends holds little.
  /// False when the budget has none for it. Where the room finds no memory, the message is lost: what it holds is let
  /// go of, and the rest of it read and passed over, so that the next message is read whole.
  bool make_room() {
    if (is_lost) return true;
    const std::size_t held = incoming.size();
    if (held < incoming.capacity()) return true;
    // Beast refuses a message that would pass the longest before this could be full.
    if (held >= LONGEST_MESSAGE) return false;
    const std::size_t rest_of_frame = peer.read_size_hint(FIRST_ROOM);
    const std::size_t room = std::min({rest_of_frame, std::max(held, FIRST_ROOM), LONGEST_MESSAGE - held});
    const std::size_t charge = charge_of(held + room) - charge_of(held);
    if (!message_budget().take(charge)) return false;
    charged += charge;
    try {
      incoming.add(room);
    } catch (const std::bad_alloc&) {
      // Where it holds nothing yet, its beginning is the first part that is passed over.
      keep_beginning(incoming.beginning());
      let_go_of_message();
      is_lost = true;
    }
    return true;
  }

  /// Closes the connection when its message has had no byte since `when` less the patience.
  void wait_for_bytes(Clock::time_point when) {
    is_waiting_for_bytes = true;
    patience.expires_at(when);
    patience.async_wait(in_own_room([this](beast::error_code) {
      is_waiting_for_bytes = false;
      if (!read.running || peer.is_message_done()) return;
      if (Clock::now() < last_byte + MESSAGE_PATIENCE) return wait_for_bytes(last_byte + MESSAGE_PATIENCE);
      close_now(socket());
      log_if_memory("closed a connection whose message got no byte for {} s", MESSAGE_PATIENCE / 1s);
    }));
  }

  /// Takes no memory, as the destructor calls it.
  void let_go_of_message() noexcept {
    incoming.clear();
    message_budget().give_back(std::exchange(charged, 0));
  }

  /// The message of the read that has just ended, if it is text.
  std::optional<std::string> take_text() {
    is_reading = false;
    is_open = !read.error;
    if (over_budget) {
      let_go_of_message();
      close_with(beast::websocket::close_code::too_big);
      log_if_memory("closed a connection whose message would pass the {} MiB that unfinished messages may hold",
                    message_budget().limit() >> 20);
      return std::nullopt;
    }
    // Where its room or its text finds no memory, the message is let go of all the same, and the next read begins
    // afresh.
    const bool is_text = is_open && peer.got_text();
    bool is_kept = !std::exchange(is_lost, false);
    std::optional<std::string> text;
    if (is_text && is_kept) {
      try {
        text = incoming.text();
      } catch (const std::bad_alloc&) {
        keep_beginning(incoming.beginning());
        is_kept = false;
      }
    }
    let_go_of_message();
    const LostMessage kept = std::exchange(lost, {});
    if (is_text && !is_kept) throw kept;
    return text;
  }

  void keep_beginning(std::string_view beginning) noexcept {
    lost.size = beginning.copy(lost.bytes.data(), lost.bytes.size());
  }

  /// Sends a close frame, and waits a little for the peer's.
  void close_with(beast::websocket::close_code code) {
    peer.async_close(code, in_own_room(write.begin()));
    succeeds_by(write, Clock::now() + CLOSE_PATIENCE);
    is_open = false;
  }

  bool succeeds_by(const Operation& operation, Clock::time_point deadline) {
    while (operation.running) {
      if (loop.run_one_until(deadline) == 0) return false;
    }
    return !operation.error;
  }

  TcpStream& socket() { return beast::get_lowest_layer(peer); }

  /// Before the operations that use them, so that they go after them.
  HandlerMemory memory;
  WakeRoom wake_room;
  asio::io_context loop{1};
  asio::executor_work_guard<Executor> keep_turning{loop.get_executor()};
  /// Before the stream, which registers itself with the loop and then makes a timer of its own: so the loop's service
  /// of timers is there by then, as a stream whose timer found no memory for it would stay registered once gone, and
  /// the loop's end would take memory for it.
  Timer patience{loop};
  beast::websocket::stream<Connection, false> peer{loop};
  MessageRoom incoming;
  /// Where the rest of a message that is lost is read, and passed over.
  std::array<char, FIRST_ROOM> passed_over{};
  bool is_lost = false;     ///< Whether the message being read found no memory for its room.
  LostMessage lost;         ///< What is kept of the message being read, once it is lost.
  std::size_t charged = 0;  ///< What `incoming` has taken from the budget.
  Clock::time_point last_byte;
  Operation read;
  Operation write;
  bool is_reading = false;  ///< From the start of a read until its message is taken.
  bool is_waiting_for_bytes = false;
  bool over_budget = false;
  bool is_open = false;
  std::atomic<bool> woken = false;
  /// Whether a wake is posted to the loop and has not run yet: then it is the one that makes the loop turn.
  std::atomic<bool> is_wake_posted = false;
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
    if (const beast::error_code error = take_over(created->socket(), stream)) return std::unexpected(error);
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
    asio::write(stream_->socket(), asio::buffer(FORBIDDEN), ignored);
    return false;
  }
  stream_->peer.async_accept(request, stream_->in_own_room(stream_->write.begin()));
  stream_->is_open = stream_->succeeds_by(stream_->write, stream_->handshake_deadline);
  return stream_->is_open;
}

std::optional<std::string> WebSocket::first_text_from(const std::string& host, std::chrono::milliseconds patience) {
  stream_->peer.async_handshake(host, "/", stream_->in_own_room(stream_->write.begin()));
  if (!stream_->succeeds_by(stream_->write, Clock::now() + patience)) return std::nullopt;
  stream_->start_reading();
  if (!stream_->succeeds_by(stream_->read, Clock::now() + patience)) return std::nullopt;
  return stream_->take_text();
}

bool WebSocket::send_text(std::string_view text) { return stream_->send(asio::buffer(text), true); }

bool WebSocket::send_binary(ByteView bytes) { return stream_->send({bytes.data(), bytes.size()}, false); }

std::optional<std::string> WebSocket::receive() {
  return stream_->guarded([this]() -> std::optional<std::string> {
    while (stream_->is_open) {
      if (!stream_->is_reading) stream_->start_reading();
      while (stream_->read.running) {
        if (stream_->woken.exchange(false)) return std::nullopt;
        stream_->loop.run_one();
      }
      if (auto text = stream_->take_text()) return text;
    }
    return std::nullopt;
  });
}

void WebSocket::close_as_failed() {
  if (stream_->is_open) stream_->guarded([this] { stream_->close_with(beast::websocket::close_code::internal_error); });
}

void WebSocket::wake() noexcept {
  Stream& stream = *stream_;
  if (stream.woken.exchange(true)) return;
  // A wake that is posted still turns the loop, after which `receive` finds `woken`: the one posted clears its flag as
  // it runs, before the loop's turn ends.
  if (stream.is_wake_posted.exchange(true)) return;
  try {
    asio::post(stream.loop, asio::bind_allocator(HandlerAllocator<void, WakeRoom>(stream.wake_room),
                                                 [&stream] { stream.is_wake_posted = false; }));
  } catch (const std::bad_alloc&) {
    // Only where its room was too small; the next `receive` returns all the same.
    stream.is_wake_posted = false;
  }
}

bool WebSocket::is_open() const { return stream_->is_open; }

/// One thread turns the event loop of all connections that wait for their handshake.
struct Handshakes::Loop {
  struct Pending {
    explicit Pending(asio::io_context& loop) : socket(loop), timer(loop) {}

    TcpStream socket;
    Timer timer;
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> request;
    Clock::time_point deadline;
  };

  Loop(std::function<void(std::unique_ptr<WebSocket>)> serve, std::function<void(std::uint64_t)> gone)
      : serve(std::move(serve)), gone(std::move(gone)) {}

  void add(std::uint64_t id, Socket stream, Clock::time_point start) {
    // A panic closes the connection, and it is gone.
    const ScopeFail let_go([&] {
      if (pending.contains(id)) return close(id);
      gone(id);
    });
    const auto connection = std::make_shared<Pending>(loop);
    if (const beast::error_code error = take_over(connection->socket, stream)) {
      gone(id);
      return log_failure(error);
    }
    connection->deadline = start + WebSocket::HANDSHAKE_PATIENCE;
    connection->request.header_limit(LONGEST_HANDSHAKE);

    pending.emplace(id, connection);
    // Each handler holds the connection, whose buffers its operation may use until it ends.
    read_header(id, connection);
    connection->timer.expires_at(connection->deadline);
    connection->timer.async_wait([this, id, connection](beast::error_code outcome) {
      if (!outcome) close(id);
    });
  }

  /// Reads until the request's header is in, a part at a time, so that little of what follows it is read.
  void read_header(std::uint64_t id, const std::shared_ptr<Pending>& connection) {
    connection->socket.async_read_some(
        connection->buffer.prepare(HANDSHAKE_READ), [this, id, connection](beast::error_code error, std::size_t size) {
          // A panic closes the connection at once, not at its deadline.
          const ScopeFail drop([&] { close(id); });
          connection->buffer.commit(size);
          if (!error) {
            connection->buffer.consume(connection->request.put(connection->buffer.data(), error));
            if (error == http::error::need_more) return read_header(id, connection);
          }
          read(id, error);
        });
  }

  void read(std::uint64_t id, beast::error_code error) {
    const auto found = pending.find(id);
    if (found == pending.end()) return;
    Pending& connection = *found->second;
    if (announces_body(connection.request, error, connection.buffer)) return answer(id, BAD_REQUEST);
    if (error || !beast::websocket::is_upgrade(connection.request.get())) return close(id);
    hand_over(id);
  }

  /// Closes the connection once `response` is sent, reading no more of it.
  void answer(std::uint64_t id, std::string_view response) {
    const std::shared_ptr<Pending>& connection = pending.at(id);
    asio::async_write(connection->socket, asio::buffer(response),
                      [this, id, held = connection](beast::error_code, std::size_t) { close(id); });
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
    Socket released = Socket::adopting(connection->socket.release(error));
    if (error) return log_failure(error);
    if (const beast::error_code unassigned = take_over(stream->socket(), released)) return log_failure(unassigned);
    stream->request = connection->request.release();
    // The bytes that followed the request, at most one read's, are the session's first.
    stream->peer.next_layer().begin_with(beast::buffers_to_string(connection->buffer.data()));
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
    gone(id);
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
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
  std::optional<Clock::time_point> last_failure_logged;
  const std::function<void(std::unique_ptr<WebSocket>)> serve;
  const std::function<void(std::uint64_t)> gone;
  /// Last, so that it starts when all else is there, and ends first.
  /// A turn ends with a handler that panicked, whose guards have closed its connection; the others go on.
  std::jthread thread = start_lasting_thread("handshakes", lasting_loop([this] {
                                               loop.run();
                                               return !loop.stopped();
                                             }));
};

Handshakes::Handshakes(std::function<void(std::unique_ptr<WebSocket>)> serve, std::function<void(std::uint64_t)> gone)
    : loop_(std::make_unique<Loop>(std::move(serve), std::move(gone))) {}

Handshakes::~Handshakes() { loop_->loop.stop(); }

void Handshakes::add(std::uint64_t id, Socket stream, Clock::time_point start) {
  asio::post(loop_->loop, [loop = loop_.get(), id, stream = std::move(stream), start]() mutable {
    loop->add(id, std::move(stream), start);
  });
}

void forbid(Socket stream) {
  // What the socket's buffer takes at once, which is all of it for a new connection.
  TEMP_FAILURE_RETRY(send(stream.descriptor(), FORBIDDEN.data(), FORBIDDEN.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
}

void Handshakes::close(std::uint64_t id) {
  asio::post(loop_->loop, [loop = loop_.get(), id] { loop->close(id); });
}

}  // namespace korvane
