/*
 * Fills a folder with things that are not regular files, each listed with its path, the message
 * expected for it and its type. Separately, `deep_folders` nests folders to a path length that
 * single calls could not take.
 */
#include "support/special_files.h"

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/panic.h"
#include "core/platform/process.h"

namespace korvane {

SpecialFiles::SpecialFiles(const Path& folder) {
  fs::create_directories(folder / "folder/inside");
  files.push_back({folder / "folder", "the path names a folder", fs::file_type::directory});

  const Path pipe = folder / "pipe";
  if (mkfifo(pipe.c_str(), 0600) != 0) panic(last_os_error());
  files.push_back({pipe, "the path names a pipe", fs::file_type::fifo});
  fs::create_symlink(pipe, folder / "link-to-pipe");
  // The type is that of the link itself, while the message is about its target.
  files.push_back({folder / "link-to-pipe", "the path names a pipe", fs::file_type::symlink});

  sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = {}};
  const std::string socket_path = folder / "socket";
  // The last byte stays free for the terminating null, which the zeroed address supplies as the
  // copy below leaves it out.
  if (socket_path.size() >= sizeof address.sun_path) panic("the folder's path is too long for a socket");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  // Binding creates the file. The descriptor stays open until the destructor.
  socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0 || bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    panic(last_os_error());
  }
  files.push_back({socket_path, "the path names a socket", fs::file_type::socket});

  // A link to the system's null device stands for a device where the process may not make a node, which needs root.
  fs::create_symlink("/dev/null", folder / "link-to-device");
  files.push_back({folder / "link-to-device", "the path names a device", fs::file_type::symlink});
  const Path device = folder / "device";
  // A refusal is no error: the list then has one entry fewer.
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    files.push_back({device, "the path names a device", fs::file_type::character});
  }
}

SpecialFiles::~SpecialFiles() {
  if (socket_ >= 0) close(socket_);
}

Path deep_folders(const Path& folder, int count) {
  Path path = folder;
  int at = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Each call gets one name of 200 characters relative to the parent's descriptor, so the total
  // may pass the system's path limit: 30 levels add 30 * 201 = 6030 characters, beyond 4096. A
  // failed step leaves -1, which ends the loop and panics below.
  for (int depth = 0; depth < count && at >= 0; ++depth) {
    const std::string name(200, static_cast<char>('a' + depth % 26));
    const int next =
        mkdirat(at, name.c_str(), 0755) == 0 ? openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    close(at);
    at = next;
    path /= name;
  }
  if (at < 0) panic(last_os_error());
  close(at);
  return path;
}

}  // namespace korvane
