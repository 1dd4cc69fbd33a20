#include "platform/connect_watch.hpp"

#include <cerrno>
#include <sys/stat.h>

#include <array>
#include <cstddef>

namespace lumra::platform {

namespace {

// A driver connects a handful of sockets in one call (one an address of the
// server's name); more than this and the watch gives up rather than guess.
constexpr std::size_t kMostNoted = 64;

struct Noted {
  bool watching = false;
  bool overflowed = false;
  std::size_t count = 0;
  std::array<SocketIdentity, kMostNoted> sockets{};
};

// Plain data only: connect() may run on any thread, at any time.
thread_local Noted t_noted;

std::optional<ino_t> stream_socket_inode(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return std::nullopt;
  return st.st_ino;
}

bool still_open(const SocketIdentity& socket) {
  auto inode = stream_socket_inode(socket.fd);
  return inode && *inode == socket.inode;
}

}  // namespace

ConnectWatch::ConnectWatch() { t_noted = Noted{.watching = true}; }

ConnectWatch::~ConnectWatch() {
  if (active_) (void)finish();
}

std::optional<SocketIdentity> ConnectWatch::finish() {
  active_ = false;
  const Noted noted = t_noted;
  t_noted = Noted{};
  if (noted.overflowed) return std::nullopt;
  std::optional<SocketIdentity> found;
  for (std::size_t i = 0; i < noted.count; ++i) {
    const SocketIdentity& socket = noted.sockets[i];
    if (!still_open(socket)) continue;
    if (found && (found->fd != socket.fd || found->inode != socket.inode)) return std::nullopt;
    found = socket;
  }
  return found;
}

void note_connect(int fd, const struct sockaddr* address, int result, int error) {
  Noted& noted = t_noted;
  if (!noted.watching || address == nullptr) return;
  if (address->sa_family != AF_INET && address->sa_family != AF_INET6) return;
  // A non-blocking connect reports EINPROGRESS and completes later.
  if (result != 0 && error != EINPROGRESS) return;
  const int saved = errno;
  auto inode = stream_socket_inode(fd);
  errno = saved;
  if (!inode) return;
  if (noted.count == kMostNoted) {
    noted.overflowed = true;
    return;
  }
  noted.sockets[noted.count++] = SocketIdentity{fd, *inode};
}

bool shut_down(const SocketIdentity& socket) {
  if (!still_open(socket)) return false;
  return ::shutdown(socket.fd, SHUT_RDWR) == 0;
}

}  // namespace lumra::platform
