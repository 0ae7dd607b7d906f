// The bytes that command an RV40's logic.
#pragma once

#include <cstdint>

namespace korvane::rv40 {

inline constexpr std::uint8_t WRITE_PORT_OUTPUTS = 0x20;  ///< The register's value follows.
inline constexpr std::uint8_t WRITE_PORT_ENABLES = 0x21;  ///< The register's value follows.
inline constexpr std::uint8_t READ_PORT = 0x22;           ///< Answered with one byte.
inline constexpr std::uint8_t REQUEST_DATA = 0x5A;
inline constexpr std::uint8_t STOP_ACQUISITION = 0xE4;
inline constexpr std::uint8_t CONFIGURATION_FRAME = 0xF1;
inline constexpr std::uint8_t FLUSH = 0xF3;
inline constexpr std::uint8_t PROGRAM_A = 0xF4;
inline constexpr std::uint8_t PROGRAM_B = 0xF5;
inline constexpr std::uint8_t QUERY_VERSION = 0xFD;  ///< Answered with one byte.
inline constexpr std::uint8_t DRAIN = 0xFF;

inline constexpr std::uint8_t START_REVISION_A[] = {0x95, 0x00, 0x00, 0x06, 0x94};
inline constexpr std::uint8_t BEGIN_HANDSHAKE[] = {0x91};
inline constexpr std::uint8_t BEFORE_POWER_UP[] = {0xE8, 0x00};
inline constexpr std::uint8_t BEFORE_CONFIGURATION[] = {STOP_ACQUISITION, FLUSH, DRAIN, 0x00, 0xE6};
inline constexpr std::uint8_t START_ACQUISITION[] = {0xF0, 0xE3};

}  // namespace korvane::rv40
