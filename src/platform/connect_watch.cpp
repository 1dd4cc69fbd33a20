#include "platform/connect_watch.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>

extern "C" int __connect(int fd, const struct sockaddr* address, socklen_t length);

namespace {

thread_local int t_connected_fd = -1;

std::optional<ino_t> socket_inode(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return st.st_ino;
}

}  // namespace

// Every connect() of the process comes here first; the C library's own entry
// does the work, and errno is left as it set it.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
  const int rc = __connect(fd, address, length);
  const int saved = errno;
  // A non-blocking connect reports EINPROGRESS and completes later.
  if (address != nullptr && (address->sa_family == AF_INET || address->sa_family == AF_INET6) &&
      (rc == 0 || saved == EINPROGRESS)) {
    t_connected_fd = fd;
  }
  errno = saved;
  return rc;
}

namespace lumra::platform {

void forget_connected_socket() { t_connected_fd = -1; }

std::optional<SocketIdentity> connected_socket() {
  const int fd = t_connected_fd;
  int type = 0;
  socklen_t size = sizeof type;
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return std::nullopt;
  auto inode = socket_inode(fd);
  if (!inode) return std::nullopt;
  return SocketIdentity{fd, *inode};
}

bool shut_down(const SocketIdentity& socket) {
  auto inode = socket_inode(socket.fd);
  if (!inode || *inode != socket.inode) return false;
  return ::shutdown(socket.fd, SHUT_RDWR) == 0;
}

}  // namespace lumra::platform
