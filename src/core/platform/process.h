// What the operating system knows of this process and its threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/path.h"

namespace korvane {

/// The value of an environment variable; none when it is unset or not UTF-8.
std::optional<std::string> env_value(const char* name);
/// The same, but also none when it is only white space.
std::optional<std::string> env_string(const char* name);

/// The folder that holds the running program.
std::optional<Path> program_dir();

/// The user's folder for application data; "." when there is none.
Path local_app_data_dir();

bool is_main_thread();

/// Shows the calling thread under this name in debuggers and process lists.
void label_thread(const std::string& name);

/// Lets the process open as many files as the system allows it, and returns that number.
std::uint64_t raise_open_file_limit();

/// The account that the process runs as.
std::uint32_t user_id();

enum class StandardStream { output, error };

/// Writes all of `text` to the stream, waiting for as long as that takes. False when it cannot.
bool write_to(StandardStream stream, std::string_view text);

/// Whether the stream is a regular file, which takes what is written to it without waiting for a reader.
bool is_regular_file(StandardStream stream);

/// The text of the calling thread's last operating-system error.
std::string last_os_error();

}  // namespace korvane
