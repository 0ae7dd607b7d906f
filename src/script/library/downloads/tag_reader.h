// The value of a header's tag in a text that comes piece by piece.
#pragma once

#include <string>
#include <string_view>

namespace korvane::downloads {

/// The value of a header's tag, as `header_tag` finds it, from a text that comes piece by piece.
class TagReader {
 public:
  explicit TagReader(std::string_view tag);

  void take(std::string_view piece);
  /// Empty unless the tag was closed.
  const std::string& value() const { return value_; }

 private:
  std::string opening_;
  std::string closing_;
  std::string seen_;  ///< Of the value, once the tag is open; before, enough of the end to hold a part of the tag.
  std::string value_;
  bool open_ = false;
  bool done_ = false;
};

}  // namespace korvane::downloads
