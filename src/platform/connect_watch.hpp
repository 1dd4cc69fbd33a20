// Which socket a driver connected on this thread, so that a connection whose
// server stops answering can be ended from another thread.
//
// Database drivers keep their sockets to themselves, and a driver waiting for
// a server that never answers waits for ever (FreeTDS does so for the
// acknowledgement of a cancel, with no time-out of its own). The program
// therefore sees every connect() of the process as it passes: the program's
// executable defines connect() (src/entry/connect_hook.cpp), hands each call
// on to the C library unchanged and tells this module through
// note_connect(). A library that links only lumra_core keeps its C
// library's connect() and simply has no watch.
//
// A watch covers one driver call on one thread. A driver may connect several
// sockets in that call (FreeTDS tries every address of a server's name at
// once and keeps the first to answer), so each socket is noted with its
// inode as it is connected, and the connection's socket is the one of them
// still open, as the same socket, when the call returns. A number that was
// closed and handed out again, on any thread, is never taken for it.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace lumra::platform {

// A socket as it was when it was noted: its number and its inode.
struct SocketIdentity {
  int fd = -1;
  ino_t inode = 0;
};

// Notes the sockets this thread connects from construction until finish()
// (or destruction); watches do not nest.
class ConnectWatch {
 public:
  ConnectWatch();
  ~ConnectWatch();
  ConnectWatch(const ConnectWatch&) = delete;
  ConnectWatch& operator=(const ConnectWatch&) = delete;

  // Ends the watch. The one TCP socket this thread connected meanwhile that
  // is still open as the same socket; none when there is none, or when
  // several are (the watch cannot tell which one the connection uses).
  std::optional<SocketIdentity> finish();

 private:
  bool active_ = true;
};

// Called by the process's connect() after the C library's has run, with its
// result and errno: notes a TCP socket connected (or connecting) on this
// thread while a watch is running. Keeps errno.
void note_connect(int fd, const struct sockaddr* address, int result, int error);

// Shuts the socket down in both directions (no close: its owner still holds
// the number and closes it itself), so whoever waits on it sees the end of the
// connection at once. Nothing happens, and false is answered, when the number
// no longer names that socket.
bool shut_down(const SocketIdentity& socket);

}  // namespace lumra::platform
