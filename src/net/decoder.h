// Undoes the content encoding of a download's body as it arrives, into room of the caller's size, so that a body that
// waits for the taker's room is held as the site sent it, never as it decodes.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include <zlib.h>

#include "core/result.h"

namespace korvane {

class Decoder {
 public:
  /// For the encodings that an answer's header lists, in the order applied: none for none or "identity", and a failure
  /// for those that the downloads do not undo. They ask for gzip, and also undo deflate, each alone.
  static Result<std::unique_ptr<Decoder>> for_encoding(std::string_view encodings);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder();

  /// What one call used of its input, and gave of its output.
  struct Step {
    std::size_t read = 0;
    std::size_t written = 0;
  };
  /// Decodes what it can of `input` into `output`. Where the output is filled, the decoder may hold more of what it
  /// read, which the next call gives, with or without more input. Once the encoded body is whole, the rest of the
  /// input is read and dropped, as libcurl drops it.
  Result<Step> decode(std::string_view input, std::span<char> output);
  /// Whether the encoded body was whole.
  bool ended() const { return ended_; }

 private:
  explicit Decoder(bool deflate) : deflate_(deflate) {}

  z_stream stream_{};
  bool deflate_;          ///< Which may come without zlib's header, as some sites send it.
  bool started_ = false;  ///< zlib holds its state.
  bool ended_ = false;
};

}  // namespace korvane
