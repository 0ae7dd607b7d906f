// What a decoder produces. There are tens of millions of these, so they are flat: texts and lists lie in the pass's
// `DecoderOutput`, and a record holds their ids.
#pragma once

#include <cstdint>
#include <string>

#include "core/sample.h"

namespace korvane {

using TextId = std::uint32_t;

/// The id of "" in every pass.
inline constexpr TextId EMPTY_TEXT = 0;

enum class Emphasis : std::uint8_t { none, success, warning, error };

/// A place inside an item where the decoder read the signal.
struct SamplePoint {
  Sample sample;
  std::uint8_t kind;
};

/// An annotated span of a channel.
struct DecItem {
  Sample start;
  Sample end;
  std::uint32_t contents;  ///< Read with `DecoderOutput::contents`.
  std::uint32_t points;    ///< Read with `DecoderOutput::points`.
  Channel channel;
  Emphasis emphasis;
};

/// A row of the packet view.
struct DecPacket {
  Sample start;
  Sample end;
  TextId title;
  TextId content;
  TextId title_color;
  TextId content_color;
  Channel channel;
  bool root;  ///< Otherwise it is a child of the last root.
};

/// A byte of the hex view.
struct HexByte {
  Sample start;
  Sample end;
  Channel channel;
  std::uint8_t value;
};

struct CurveStyle {
  std::string label;
  std::string unit;
  std::string color;
  std::uint8_t size = 1;
};

struct CurvePoint {
  Sample sample;
  double value;
};

}  // namespace korvane
