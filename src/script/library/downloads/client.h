// Whose downloads take turns with the others', and how many of them one site runs at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

/// At most so many downloads run at once to one site; others queued for it wait their turn.
inline constexpr std::size_t DOWNLOADS_PER_SITE = 16;

/// Whose downloads take turns with the others': a session, or the synchronisation.
enum class Client : std::uint64_t {};

/// A client that no other has been or will be in this process, so that a new session never takes the place of one
/// that has gone.
Client new_client();

}  // namespace korvane
