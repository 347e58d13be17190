// A small web server on the loopback address for one short job: the browser sign-in's callback.
// It answers each request with what its handler returns and closes the connection.
//
// A connection has one limit for all of it, not one per read: a client that sends its request a
// byte at a time, or nothing at all, is closed when the limit passes. Stop closes the port and
// every open connection at once, however far their requests have come, so a stalled client
// never holds up whoever stops the server.
//
// Threads: Start runs the server on a thread of its own, which alone calls the handler; Stop
// joins it, so after Stop (or the destructor) the handler is never called again and whatever it
// uses may go. Start and Stop are called by the owner's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/base/error.h"

namespace vornak {

struct LoopbackRequest {
  std::string method;  // "GET"
  std::string target;  // the path and query as sent: "/callback?state=…"
};

struct LoopbackReply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

using LoopbackHandler = std::function<LoopbackReply(const LoopbackRequest&)>;

struct LoopbackOptions {
  // The whole time a connection may take, from its acceptance to the last byte of the reply.
  std::chrono::milliseconds connection_limit = std::chrono::seconds(10);
  size_t max_head = 16 << 10;   // bytes of request line and headers; more is refused (431)
  size_t max_connections = 32;  // open at once; further ones are closed at once
};

class LoopbackServer {
 public:
  explicit LoopbackServer(LoopbackHandler handler, LoopbackOptions options = {});
  ~LoopbackServer();  // Stop
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on 127.0.0.1 on a free port and starts serving; returns the port.
  Result<int> Start();
  // Closes the port and every connection and waits for the server's thread. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornak
