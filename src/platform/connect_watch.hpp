// Which socket a driver opened on this thread, so that a connection whose
// server stops answering can be ended from another thread.
//
// Database drivers keep their sockets to themselves, and a driver waiting for
// a server that never answers waits for ever (FreeTDS does so for the
// acknowledgement of a cancel, with no time-out of its own). The program
// therefore sees every connect() of the process as it passes (this module
// defines connect() and hands each call on to the C library unchanged; the
// executable exports the symbol so that drivers loaded at run time bind to
// it) and notes the last TCP socket the calling thread connected. A driver
// that connects on the caller's thread, as FreeTDS does, has its socket
// noted when the connect call returns.
#pragma once
#include <sys/types.h>

#include <optional>

namespace lumra::platform {

// A socket as it was when it was noted: its number and its inode, so that a
// number that was closed and handed out again is never taken for it.
struct SocketIdentity {
  int fd = -1;
  ino_t inode = 0;
};

// Forgets what this thread connected so far (call before the driver's connect).
void forget_connected_socket();

// The last TCP socket this thread connected since forget_connected_socket(),
// still open; none when there is none (a driver without sockets, or one that
// connects on another thread).
std::optional<SocketIdentity> connected_socket();

// Shuts the socket down in both directions (no close: its owner still holds
// the number and closes it itself), so whoever waits on it sees the end of the
// connection at once. Nothing happens, and false is answered, when the number
// no longer names that socket.
bool shut_down(const SocketIdentity& socket);

}  // namespace lumra::platform
