// The connect watch: of the sockets a thread connects during one driver call,
// the one still open is the connection's; a number closed and handed out
// again, on any thread, is never taken for it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "platform/connect_watch.hpp"

namespace lumra::platform {
namespace {

// A loopback listener on an address of 127.0.0.0/8.
class Listener {
 public:
  explicit Listener(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    address_ = a;
  }
  ~Listener() { ::close(fd_); }
  // A new TCP socket connected to the listener.
  int connect_one() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0)
      throw std::runtime_error("cannot connect");
    return fd;
  }
  const sockaddr_in& address() const { return address_; }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

ino_t inode_of(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_ino;
}

// A socket connected on another thread (never watched), placed at `number`.
int connect_elsewhere_at(const Listener& listener, int number) {
  int fd = -1;
  std::thread([&] {
    int fresh = listener.connect_one();
    if (fresh == number) {
      fd = fresh;
      return;
    }
    fd = ::dup2(fresh, number);
    ::close(fresh);
  }).join();
  return fd;
}

TEST(ConnectWatch, TheSocketStillOpenIsTheConnections) {
  Listener first, second;
  ConnectWatch watch;
  const int a = first.connect_one();   // the address that loses
  const int b = second.connect_one();  // the address that answers first
  const ino_t b_inode = inode_of(b);
  ::close(a);
  // Meanwhile another thread's connection gets the closed number.
  const int other = connect_elsewhere_at(first, a);
  ASSERT_EQ(other, a);
  auto found = watch.finish();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->fd, b);
  EXPECT_EQ(found->inode, b_inode);
  ::close(b);
  ::close(other);
}

TEST(ConnectWatch, NoneWhenItCannotTell) {
  Listener listener;
  {
    // Every socket it connected closed, a number handed out again elsewhere.
    ConnectWatch watch;
    const int a = listener.connect_one();
    ::close(a);
    const int other = connect_elsewhere_at(listener, a);
    EXPECT_FALSE(watch.finish());
    ::close(other);
  }
  {
    // Two still open: which one the connection uses is unknown.
    ConnectWatch watch;
    const int a = listener.connect_one();
    const int b = listener.connect_one();
    EXPECT_FALSE(watch.finish());
    ::close(a);
    ::close(b);
  }
  {
    // Connected before the watch, or on another thread during it.
    const int before = listener.connect_one();
    ConnectWatch watch;
    const int elsewhere = connect_elsewhere_at(listener, 900);
    EXPECT_FALSE(watch.finish());
    ::close(before);
    ::close(elsewhere);
  }
  {
    // A datagram socket, a refused connection and a local socket are no
    // connection to a server.
    ConnectWatch watch;
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in& to = listener.address();
    ASSERT_EQ(::connect(udp, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    int refused = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in nowhere = to;
    {
      Listener gone;
      nowhere = gone.address();
    }
    EXPECT_NE(::connect(refused, reinterpret_cast<const sockaddr*>(&nowhere), sizeof nowhere), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(watch.finish());
    ::close(udp);
    ::close(refused);
    ::close(pair[0]);
    ::close(pair[1]);
  }
  {
    // After finish() nothing more is noted.
    ConnectWatch watch;
    EXPECT_FALSE(watch.finish());
    const int late = listener.connect_one();
    ConnectWatch next;
    EXPECT_FALSE(next.finish());
    ::close(late);
  }
}

TEST(ConnectWatch, ConnectKeepsErrno) {
  Listener listener;
  ConnectWatch watch;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in nowhere{};
  {
    Listener gone;
    nowhere = gone.address();
  }
  errno = 0;
  EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&nowhere), sizeof nowhere), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(fd);
}

TEST(ConnectWatch, ShutDownTouchesOnlyTheSameSocket) {
  Listener listener;
  ConnectWatch watch;
  const int a = listener.connect_one();
  auto found = watch.finish();
  ASSERT_TRUE(found);
  ::close(a);
  // The number now names another connection.
  const int other = connect_elsewhere_at(listener, a);
  ASSERT_EQ(other, a);
  EXPECT_FALSE(shut_down(*found));
  EXPECT_EQ(::send(other, "x", 1, MSG_NOSIGNAL), 1);  // still usable
  ::close(other);

  ConnectWatch again;
  const int b = listener.connect_one();
  auto mine = again.finish();
  ASSERT_TRUE(mine);
  EXPECT_TRUE(shut_down(*mine));
  EXPECT_LT(::send(b, "x", 1, MSG_NOSIGNAL), 0);
  ::close(b);
}

}  // namespace
}  // namespace lumra::platform
