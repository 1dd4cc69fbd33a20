// The program's own connect(): every connect() of the process, the database
// drivers' included, comes here first, so the connect watch
// (platform/connect_watch.hpp) sees which socket a connection uses. Only the
// program's executables link this file (and export the symbol, so drivers
// loaded at run time bind to it); a project that links lumra_core keeps its
// C library's connect().
#include <cerrno>
#include <sys/socket.h>

#include "platform/connect_watch.hpp"

extern "C" int __connect(int fd, const struct sockaddr* address, socklen_t length);

extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
  const int rc = __connect(fd, address, length);
  const int saved = errno;
  lumra::platform::note_connect(fd, address, rc, saved);
  errno = saved;
  return rc;
}
