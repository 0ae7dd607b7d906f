#include "net/decoder.h"

#include <fmt/format.h>

#include "core/text.h"

namespace korvane {
namespace {

/// zlib's largest window, and what it adds to it to read a gzip or a zlib header, whichever comes.
constexpr int WINDOW_BITS = 15;
constexpr int EITHER_HEADER = 32;

/// Whether the first two bytes of a body are a zlib header, as a deflate body should begin.
bool has_zlib_header(std::string_view input) {
  if (input.size() < 2) return true;
  const auto first = static_cast<unsigned char>(input[0]);
  const auto second = static_cast<unsigned char>(input[1]);
  constexpr unsigned DEFLATE_METHOD = 8;
  constexpr unsigned CHECK = 31;
  return (first & 0x0fU) == DEFLATE_METHOD && ((first << 8U) | second) % CHECK == 0;
}

}  // namespace

Result<std::unique_ptr<Decoder>> Decoder::for_encoding(std::string_view encodings) {
  std::string_view chosen;
  for (std::string_view rest = encodings; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string_view encoding = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (encoding.empty() || encoding == "identity") continue;
    if (!chosen.empty() || (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate"))
      return fail("the answer is encoded as \"{}\", which the downloads do not undo", encodings);
    chosen = encoding;
  }
  if (chosen.empty()) return nullptr;
  return std::unique_ptr<Decoder>(new Decoder(chosen == "deflate"));
}

Decoder::~Decoder() {
  if (started_) inflateEnd(&stream_);
}

Result<Decoder::Step> Decoder::decode(std::string_view input, std::span<char> output) {
  if (ended_) return Step{.read = input.size()};
  if (!started_) {
    const int bits = deflate_ && !has_zlib_header(input) ? -WINDOW_BITS : WINDOW_BITS + EITHER_HEADER;
    const int begun = inflateInit2(&stream_, bits);
    if (begun == Z_MEM_ERROR) return fail("out of memory");
    if (begun != Z_OK) return fail("the answer could not be decoded ({})", zError(begun));
    started_ = true;
  }
  // zlib reads through a pointer to what it does not change.
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream_.avail_in = static_cast<uInt>(input.size());
  stream_.next_out = reinterpret_cast<Bytef*>(output.data());
  stream_.avail_out = static_cast<uInt>(output.size());
  const int outcome = inflate(&stream_, Z_NO_FLUSH);
  const Step step{.read = input.size() - stream_.avail_in, .written = output.size() - stream_.avail_out};
  switch (outcome) {
    case Z_OK:
    case Z_BUF_ERROR:  // Nothing more to give until more comes, or more room.
      return step;
    case Z_STREAM_END:
      ended_ = true;
      return Step{.read = input.size(), .written = step.written};
    case Z_MEM_ERROR:
      return fail("out of memory");
    default:
      return fail("the answer's {} encoding is broken", deflate_ ? "deflate" : "gzip");
  }
}

}  // namespace korvane
