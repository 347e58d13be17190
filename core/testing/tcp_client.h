// A bare TCP connection to a port on 127.0.0.1, for tests that must send a request the way a
// slow or stalled client does: in pieces, half of it, or nothing at all.
//
// Thread-safety: one thread at a time per client.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vornak {

class TcpClient {
 public:
  static Result<TcpClient> Connect(int port);
  TcpClient();
  ~TcpClient();
  TcpClient(TcpClient&&) noexcept;
  TcpClient& operator=(TcpClient&&) noexcept;

  // Sends all of `bytes`; an error once the server has closed the connection.
  Status Send(std::string_view bytes);
  // What the server sends until it closes the connection or `limit` passes.
  std::string ReadAll(std::chrono::milliseconds limit);
  // Whether the server has closed the connection (checked without waiting).
  bool Closed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornak
