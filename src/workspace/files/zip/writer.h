#pragma once

#include <string>
#include <vector>

#include "core/platform/file.h"
#include "workspace/files/blocks.h"

namespace korvane {

/// An entry that is deflated.
struct ZipText {
  std::string name;
  std::string text;
};

/// An entry of any size, which is compressed with Zstandard as it is read from its stream.
struct ZipStream {
  std::string name;
  std::uint64_t size = 0;
  Blocks content;
};

/// Writes a whole archive into an empty file: the texts and then the streams, each in their order, and all of them
/// dated 1980-01-01. `stream_written` is called after each stream. The file is not synced.
IoResult<> write_zip(File& file, const std::vector<ZipText>& texts, std::vector<ZipStream> streams,
                     const std::function<void()>& stream_written);

}  // namespace korvane
