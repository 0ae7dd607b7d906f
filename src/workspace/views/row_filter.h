#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/decoded.h"
#include "script/output/output.h"

namespace korvane {

/// Whether the filter asks anything of a row besides its decoder.
bool tests_rows(const RowFilter& filter);

/// A filter, but for its `sources`, prepared for the rows of one decoder. The filter and the output must outlive it.
class RowMatcher {
 public:
  RowMatcher(const RowFilter& filter, const DecoderOutput& output);

  bool matches_item(const DecItem& item);
  /// With `end` in place of the packet's own.
  bool matches_packet(const DecPacket& packet, Sample end);

 private:
  /// Looks for a part in texts, once in each: most rows repeat a few.
  class TextSearch {
   public:
    explicit TextSearch(std::string_view part);
    bool found_in(const DecoderOutput& output, TextId text);

   private:
    std::string part_;
    std::vector<std::optional<bool>> found_;  ///< By text id.
  };

  bool matches_place(Channel channel, Sample start, Sample end) const;

  const RowFilter& filter_;
  const DecoderOutput& output_;
  TextSearch title_;
  TextSearch content_;
};

}  // namespace korvane
