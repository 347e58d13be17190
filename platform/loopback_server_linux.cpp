/*
 * Serves HTTP from one thread that polls a wake pipe, the listening socket and every open
 * connection. A connection first collects its request head in read, which picks the reply and
 * hands over to write; whatever the socket does not take at once goes out in later rounds. The
 * sockets do not block, so a slow client costs only its slot. A finished connection is marked by
 * an empty fd and removed at the top of the next round. The owner's thread touches the running
 * loop only through the pipe.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "core/base/text.h"
#include "platform/fd.h"
#include "platform/loopback_server.h"
#include "platform/os_error.h"

namespace vornak {

namespace {

using Clock = std::chrono::steady_clock;

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Status";
  }
}

std::string replyText(const LoopbackReply& r) {
  // The body is appended outside the format, so zero bytes and percent signs in it pass unchanged
  // and match Content-Length.
  return Sprintf(
             "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
             "Connection: close\r\n\r\n",
             r.status, reasonPhrase(r.status), r.content_type.c_str(), r.body.size()) +
         r.body;
}

LoopbackReply plainReply(int status, const char* text) {
  return LoopbackReply{status, "text/plain; charset=utf-8", text};
}

// The request line of a complete head: "METHOD SP target SP HTTP/x.y".
bool parseRequestLine(const std::string& head, LoopbackRequest& out) {
  std::string line = head.substr(0, head.find("\r\n"));
  // For "GET /a HTTP/1.1", a is 3 and b is 6, so the target is the 2 characters from 4, "/a".
  size_t a = line.find(' ');
  size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos || !line.substr(b + 1).starts_with("HTTP/1."))
    return false;
  out.method = line.substr(0, a);
  out.target = line.substr(a + 1, b - a - 1);
  return !out.method.empty() && out.target.starts_with("/");
}

struct Connection {
  UniqueFd fd;
  // Set once at acceptance and never moved, so progress does not buy a client more time.
  Clock::time_point deadline;
  std::string head;  // what has come of the request so far
  std::string out;   // the reply, once the head is complete
  size_t sent = 0;
  bool replying = false;
};

}  // namespace

struct LoopbackServer::Impl {
  LoopbackHandler handler;
  LoopbackOptions options;
  UniqueFd listener;
  UniqueFd wake_read, wake_write;  // a byte here stops the loop
  std::thread thread;

  void run();
  void read(Connection& c);
  void write(Connection& c);
};

LoopbackServer::LoopbackServer(LoopbackHandler handler, LoopbackOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->options = options;
}

LoopbackServer::~LoopbackServer() { Stop(); }

Result<int> LoopbackServer::Start() {
  Impl& s = *impl_;
  auto failed = [](const char* what) {
    return Fail(Sprintf("could not listen on the loopback address (%s): %s", what, ErrnoText(errno).c_str()));
  };
  s.listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.listener) return failed("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below reads which.
  addr.sin_port = 0;
  if (::bind(s.listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed("bind");
  if (::listen(s.listener.get(), 16) != 0) return failed("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return failed("name");
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe");
  s.wake_read.Reset(pipe[0]);
  s.wake_write.Reset(pipe[1]);
  // Started last, so a failed step above leaves no thread to join.
  s.thread = std::thread([&s] { s.run(); });
  return int(ntohs(addr.sin_port));
}

void LoopbackServer::Stop() {
  Impl& s = *impl_;
  // False when Start never got as far as the thread or an earlier Stop joined it, which makes a
  // repeated call harmless.
  if (s.thread.joinable()) {
    char b = 0;
    (void)RetryOnEintr([&] { return ::write(s.wake_write.get(), &b, 1); });
    // The join comes before the resets because the loop still polls these descriptors until it
    // returns.
    s.thread.join();
  }
  s.listener.Reset();
  s.wake_read.Reset();
  s.wake_write.Reset();
}

void LoopbackServer::Impl::run() {
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  for (;;) {
    Clock::time_point now = Clock::now();
    // Connections past their limit, and finished ones, are closed here.
    std::erase_if(conns, [&](const Connection& c) { return !c.fd || now >= c.deadline; });
    // Slots 0 and 1 are fixed, so connection i sits in slot i + 2 below.
    fds.assign({{wake_read.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
    // Without connections there is no deadline to wake for, and poll waits until something
    // happens.
    int wait_ms = -1;
    for (const Connection& c : conns) {
      fds.push_back({c.fd.get(), short(c.replying ? POLLOUT : POLLIN), 0});
      // Rounded up: 0.4 ms cut to 0 would make poll return at once, over and over, until the
      // deadline passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      wait_ms = wait_ms < 0 ? int(left) : std::min(wait_ms, int(left));
    }
    if (RetryOnEintr([&] { return ::poll(fds.data(), fds.size(), wait_ms); }) < 0) return;
    if (fds[0].revents != 0) return;  // stopping: every connection closes with `conns`
    for (size_t i = 0; i < conns.size(); ++i) {
      short ev = fds[i + 2].revents;
      if (ev == 0) continue;
      if (conns[i].replying)
        write(conns[i]);
      else
        read(conns[i]);
    }
    // Accepting comes after the connections are served: a new entry in conns has no slot in this
    // round's fds.
    if (fds[1].revents & POLLIN) {
      for (;;) {
        UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) break;
        if (conns.size() >= options.max_connections) continue;  // closed at once
        conns.push_back(Connection{std::move(fd), Clock::now() + options.connection_limit});
      }
    }
  }
}

void LoopbackServer::Impl::read(Connection& c) {
  char buf[4096];
  ssize_t n = RetryOnEintr([&] { return ::recv(c.fd.get(), buf, sizeof buf, 0); });
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    c.fd.Reset();  // the client went away before its request was whole
    return;
  }
  c.head.append(buf, size_t(n));
  size_t end = c.head.find("\r\n\r\n");
  LoopbackReply reply;
  // end + 4 is the head's length with its blank line. A complete head that is too long also gets
  // past the size test below, as c.head holds at least that much.
  if (end == std::string::npos || end + 4 > options.max_head) {
    if (c.head.size() <= options.max_head) return;  // more to come
    reply = plainReply(431, "request too large\n");
  } else if (LoopbackRequest req; !parseRequestLine(c.head, req)) {
    reply = plainReply(400, "bad request\n");
  } else {
    // Runs on the polling thread, so the other connections wait until the handler returns.
    reply = handler(req);
  }
  c.out = replyText(reply);
  c.replying = true;
  write(c);
}

void LoopbackServer::Impl::write(Connection& c) {
  while (c.sent < c.out.size()) {
    ssize_t n = RetryOnEintr(
        [&] { return ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL); });
    // The socket's buffer is full; c.sent keeps the place until poll reports room.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) break;
    c.sent += size_t(n);
  }
  // Only the fd is dropped, since run is still going through conns by index.
  c.fd.Reset();  // all sent, or the client is gone
}

}  // namespace vornak
