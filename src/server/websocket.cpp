// The only file that includes Beast and Asio, which are slow to compile.
#include "server/websocket.h"

#include <atomic>

// A connection's handlers all run on one thread and need no memory fences, which ThreadSanitizer cannot follow.
#define BOOST_ASIO_DISABLE_FENCED_BLOCK

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log.h"
#include "core/text.h"
#include "server/origin.h"

namespace korvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using Request = http::request<http::empty_body>;

constexpr std::uint32_t LONGEST_HANDSHAKE = 64 << 10;
constexpr std::string_view FORBIDDEN = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

/// An operation that was started, and how it ended.
struct Operation {
  bool running = false;
  beast::error_code error;

  /// The handler to start the operation with.
  auto begin() {
    running = true;
    return [this](beast::error_code outcome, std::size_t = 0) {
      running = false;
      error = outcome;
    };
  }
};

bool has_trusted_origin(const Request& request) {
  for (auto [field, end] = request.equal_range(http::field::origin); field != end; ++field) {
    if (is_trusted_origin(field->value())) continue;
    log_line("refused a connection from the origin {}", to_utf8_lossy(field->value()));
    return false;
  }
  return true;
}

}  // namespace

/// Each connection has an event loop of its own, which turns only while its thread is inside one of the calls.
/// A read stays under way from one call to the next.
struct WebSocket::Stream {
  using Executor = asio::io_context::executor_type;

  bool send(asio::const_buffer message, bool is_text) {
    if (!is_open) return false;
    peer.text(is_text);
    peer.async_write(message, write.begin());
    while (write.running) loop.run_one();
    is_open = !write.error;
    return is_open;
  }

  void start_reading() {
    is_reading = true;
    peer.async_read(incoming, read.begin());
  }

  /// The message of the read that has just ended, if it is text.
  std::optional<std::string> take_text() {
    is_reading = false;
    is_open = !read.error;
    const beast::flat_buffer message = std::move(incoming);
    if (!is_open || !peer.got_text()) return std::nullopt;
    return beast::buffers_to_string(message.data());
  }

  bool succeeds_by(const Operation& operation, Clock::time_point deadline) {
    while (operation.running) {
      if (loop.run_one_until(deadline) == 0) return false;
    }
    return !operation.error;
  }

  asio::io_context loop{1};
  asio::executor_work_guard<Executor> keep_turning{loop.get_executor()};
  beast::websocket::stream<asio::basic_stream_socket<Tcp, Executor>, false> peer{loop};
  beast::flat_buffer incoming;
  Operation read;
  Operation write;
  bool is_reading = false;  ///< From the start of a read until its message is taken.
  bool is_open = false;
  std::atomic<bool> woken = false;
};

Result<std::unique_ptr<WebSocket>, std::error_code> WebSocket::over(Socket stream) {
  try {
    return std::unique_ptr<WebSocket>(new WebSocket(std::move(stream)));
  } catch (const boost::system::system_error& error) {
    return std::unexpected(std::error_code(error.code()));
  }
}

WebSocket::WebSocket(Socket stream) : stream_(std::make_unique<Stream>()) {
  const Tcp protocol = stream.local_address().is_v6 ? Tcp::v6() : Tcp::v4();
  stream_->peer.next_layer().assign(protocol, stream.release());
  stream_->peer.auto_fragment(false);
  stream_->peer.read_message_max(LONGEST_MESSAGE);
}

WebSocket::~WebSocket() = default;

bool WebSocket::accept(bool forbidden) {
  const auto deadline = Clock::now() + HANDSHAKE_PATIENCE;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> request;
  request.header_limit(LONGEST_HANDSHAKE);
  http::async_read(stream_->peer.next_layer(), buffer, request, stream_->read.begin());
  if (!stream_->succeeds_by(stream_->read, deadline) || !beast::websocket::is_upgrade(request.get())) return false;
  if (forbidden || !has_trusted_origin(request.get())) {
    beast::error_code ignored;
    asio::write(stream_->peer.next_layer(), asio::buffer(FORBIDDEN), ignored);
    return false;
  }
  stream_->peer.async_accept(request.get(), stream_->write.begin());
  stream_->is_open = stream_->succeeds_by(stream_->write, deadline);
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

}  // namespace korvane
