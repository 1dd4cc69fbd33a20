// One owned file descriptor, closed when its owner goes. close() is for the
// callers to whom the close's own result matters (a write is only done once
// the close has not failed).
#pragma once
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lumra {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Closes now, ignoring the result.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Hands the descriptor over; the owner no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; 0 or the close's error (EINTR counts as closed).
  int close() {
    if (fd_ < 0) return 0;
    int err = ::close(std::exchange(fd_, -1)) != 0 ? errno : 0;
    return err == EINTR ? 0 : err;
  }

 private:
  int fd_ = -1;
};

}  // namespace lumra
