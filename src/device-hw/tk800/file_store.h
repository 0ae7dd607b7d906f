// The controller's small file store, which holds its firmware images and its serial number.
#pragma once

#include <functional>

#include "device-hw/tk800/link.h"

namespace korvane::tk800 {

/// The checksum that the controller gives for a file with this content.
std::uint32_t checksum_of(ByteView content);

/// None when there is no such file.
Result<std::optional<std::uint32_t>> tk800_file_crc(Tk800Link& link, std::string_view name);

/// A file that the controller will not remove is left to be overwritten.
Result<void> remove_if_present(Tk800Link& link, std::string_view name);

inline constexpr std::size_t FILE_BLOCK_SIZE = 250;

// A file is created, written in blocks of at most `FILE_BLOCK_SIZE` bytes, and closed. A silent controller is taken to
// have done each of these, so only `tk800_verify_file` tells whether it has.
Result<void> tk800_create_file(Tk800Link& link, std::string_view name);
Result<void> tk800_write_block(Tk800Link& link, ByteView block);
Result<void> tk800_close_file(Tk800Link& link, std::string_view name);
Result<void> tk800_verify_file(Tk800Link& link, std::string_view name, ByteView content);

/// Restarts the controller, lets go of it, and calls `reconnect` until that succeeds or the controller is overdue.
/// Returns what `reconnect` last gave.
Result<std::shared_ptr<Tk800Link>> restart_and_reconnect(
    std::shared_ptr<Tk800Link> link, bool load_images,
    const std::function<Result<std::shared_ptr<Tk800Link>>()>& reconnect);

}  // namespace korvane::tk800
