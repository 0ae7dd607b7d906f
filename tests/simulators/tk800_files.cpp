/*
 * Keeps the controller's files in memory and carries out one operation per call, answering with
 * the operation's code and its result. Writing needs a file opened by `create`, and `close` ends
 * it.
 */
#include "simulators/tk800_files.h"

#include <boost/crc.hpp>

namespace korvane {
namespace {

enum Operation : std::uint8_t { exists = 3, checksum, remove, create, write, close };
constexpr std::uint8_t BUSY = 2;
constexpr std::size_t LONGEST_BLOCK = 250;

}  // namespace

Bytes SimulatedFileStore::execute(std::uint8_t operation, ByteView argument) {
  const std::string text(text_of(argument));
  // Blocks and checksums are exempt, and do not use up the count.
  if (operation != write && operation != checksum && busy_answers > 0) {
    --busy_answers;
    return {operation, BUSY};
  }
  switch (operation) {
    case exists:
      return {operation, files.contains(text)};
    case checksum: {
      boost::crc_32_type crc;
      crc.process_bytes(files.at(text).data(), files.at(text).size());
      Bytes answer{operation};
      append_le(answer, std::uint32_t{crc.checksum()});
      return answer;
    }
    case remove:
      return {operation, files.erase(text) == 1};
    case create:
      open_file = text;
      files[text].clear();
      return {operation, true};
    case write:
      if (!open_file || open_file == unwritable_file || text.size() > LONGEST_BLOCK) return {operation, false};
      files[*open_file] += text;
      return {operation, true};
    case close:
      // Damaged only after the last block, so that a later checksum differs from that of the
      // content sent.
      if (text == damaged_file) files[text][0] ^= 1;
      // The open file is forgotten even if another name was given, which is answered with false.
      return {operation, std::exchange(open_file, std::nullopt) == text};
    default:
      return {operation, false};
  }
}

}  // namespace korvane
