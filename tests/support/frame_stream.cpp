#include "support/frame_stream.h"

#include "support/eventually.h"

namespace korvane {
namespace {

constexpr std::uint8_t LAST_FRAME = 0x80;
constexpr std::uint8_t OPCODE_BITS = 0x0F;
constexpr std::uint8_t MASKED = 0x80;
constexpr std::uint8_t SIZE_IN_2_BYTES = 126;
constexpr std::uint8_t SIZE_IN_8_BYTES = 127;
constexpr std::size_t READ_SIZE = 64 << 10;

Bytes header_of(const Frame& frame) {
  const std::uint64_t size = frame.payload.size();
  Bytes header;
  header.push_back(std::to_underlying(frame.opcode) | (frame.is_last ? LAST_FRAME : 0));
  if (size < SIZE_IN_2_BYTES) {
    header.push_back(MASKED | size);
  } else if (std::in_range<std::uint16_t>(size)) {
    header.push_back(MASKED | SIZE_IN_2_BYTES);
    append_be<std::uint16_t>(header, size);
  } else {
    header.push_back(MASKED | SIZE_IN_8_BYTES);
    append_be(header, size);
  }
  append_le(header, std::uint32_t{0});  // This mask leaves the payload as it is.
  return header;
}

}  // namespace

FrameStream::FrameStream(const SocketAddress& server) : socket_(Socket::connect(server, PATIENCE).value()) {}

std::string FrameStream::shake_hands(std::string_view headers, std::span<const Frame> following) {
  constexpr std::string_view END_OF_HEADERS = "\r\n\r\n";
  std::string request = fmt::format(
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: S29ydmFuZSB0ZXN0IGtleQ==\r\nSec-WebSocket-Version: 13\r\n{}\r\n",
      headers);
  for (const Frame& frame : following) {
    request += text_of(header_of(frame));
    request += frame.payload;
  }
  send_raw(request);
  while (!unread().contains(END_OF_HEADERS)) {
    if (!fill(unread().size() + 1)) return "";
  }
  const std::string_view response = unread();
  begin_ += response.find(END_OF_HEADERS) + END_OF_HEADERS.size();
  return std::string(response.substr(0, response.find('\r')));
}

bool FrameStream::send(const Frame& frame) {
  Bytes bytes = header_of(frame);
  append(bytes, bytes_of(frame.payload));
  return send_raw(text_of(bytes));
}

std::optional<Frame> FrameStream::receive() {
  if (!fill(2)) return std::nullopt;
  const std::uint8_t kind = buffer_[begin_];
  std::size_t size = buffer_[begin_ + 1];
  const std::size_t header_size = 2 + (size == SIZE_IN_8_BYTES ? 8 : size == SIZE_IN_2_BYTES ? 2 : 0);
  if (!fill(header_size)) return std::nullopt;
  if (size == SIZE_IN_8_BYTES) {
    size = load_be<std::uint64_t>(&buffer_[begin_ + 2]);
  } else if (size == SIZE_IN_2_BYTES) {
    size = load_be<std::uint16_t>(&buffer_[begin_ + 2]);
  }
  if (!fill(header_size + size)) return std::nullopt;
  Frame frame = {.opcode = static_cast<Opcode>(kind & OPCODE_BITS),
                 .payload = std::string(unread().substr(header_size, size)),
                 .is_last = (kind & LAST_FRAME) != 0};
  begin_ += header_size + size;
  return frame;
}

bool FrameStream::is_closed_by_server() {
  while (receive()) continue;
  return socket_.wait_readable(0ms);
}

bool FrameStream::fill(std::size_t count) {
  if (unread().size() >= count) return true;
  end_ = std::shift_left(buffer_.begin(), buffer_.begin() + end_, begin_) - buffer_.begin();
  begin_ = 0;
  buffer_.resize(std::max({buffer_.size(), count, READ_SIZE}));
  while (end_ < count) {
    if (!socket_.wait_readable(patience)) return false;
    const std::size_t received = socket_.read(std::span(buffer_).subspan(end_)).value_or(0);
    if (received == 0) return false;
    end_ += received;
  }
  return true;
}

}  // namespace korvane
