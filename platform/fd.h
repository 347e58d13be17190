// The one owning file-descriptor type and the one EINTR retry of the code base. Only platform/ and
// *_linux.cpp files use them: portable code reaches files through the facilities built on them.
//
// Thread-safety: a UniqueFd is a plain value; one owner at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vornak {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Calls `call` again for as long as it fails with EINTR; returns its last result (errno is left as
// the call set it).
template <class Call>
auto RetryOnEintr(Call&& call) -> decltype(call()) {
  for (;;) {
    auto r = call();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

}  // namespace vornak
