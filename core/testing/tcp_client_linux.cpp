/*
 * Implements a blocking loopback TCP client on one socket descriptor held in impl_. Connect fills
 * a fresh client and hands it out only once the connection stands; Send, ReadAll and Closed then
 * use that descriptor, so they need a connected client that has not been moved from.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/testing/tcp_client.h"
#include "platform/fd.h"
#include "platform/os_error.h"

namespace vornak {

struct TcpClient::Impl {
  UniqueFd fd;
};

TcpClient::TcpClient() : impl_(std::make_unique<Impl>()) {}
TcpClient::~TcpClient() = default;
TcpClient::TcpClient(TcpClient&&) noexcept = default;
TcpClient& TcpClient::operator=(TcpClient&&) noexcept = default;

Result<TcpClient> TcpClient::Connect(int port) {
  TcpClient c;
  c.impl_->fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!c.impl_->fd) return Fail("socket: " + ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (::connect(c.impl_->fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Fail("connect: " + ErrnoText(errno));
  return c;
}

Status TcpClient::Send(std::string_view bytes) {
  // send may take only part of the bytes, so the sent front is cut off until nothing is left.
  // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE that would end the test
  // process.
  while (!bytes.empty()) {
    ssize_t n =
        RetryOnEintr([&] { return ::send(impl_->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (n <= 0) return Fail("send: " + ErrnoText(errno));
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

std::string TcpClient::ReadAll(std::chrono::milliseconds limit) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Recomputed each round, so a server that trickles bytes cannot stretch the total wait.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{impl_->fd.get(), POLLIN, 0};
    if (RetryOnEintr([&] { return ::poll(&p, 1, int(left.count())); }) <= 0) return out;
    char buf[4096];
    ssize_t n = RetryOnEintr([&] { return ::recv(impl_->fd.get(), buf, sizeof buf, 0); });
    if (n <= 0) return out;
    out.append(buf, size_t(n));
  }
}

bool TcpClient::Closed() {
  pollfd p{impl_->fd.get(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char b;
  // Peeking leaves a waiting byte for ReadAll. A result of 0 is the server's end of stream; EAGAIN
  // means open with nothing to read.
  ssize_t n = ::recv(impl_->fd.get(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace vornak
