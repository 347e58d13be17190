/*
 * Drives a real server over TCP with a handler that echoes the method and target and counts its
 * calls. The count shows which requests got as far as the handler, and elapsed times show that a
 * limit or a Stop took effect when it should. Each test starts its own server through the fixture,
 * so options and counts do not carry over.
 */
#include "platform/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/testing/tcp_client.h"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LoopbackServerTest : public ::testing::Test {
 protected:
  void Start(LoopbackOptions options = {}) {
    server = std::make_unique<LoopbackServer>(
        [this](const LoopbackRequest& r) {
          ++handled;
          return LoopbackReply{200, "text/plain", r.method + " " + r.target};
        },
        options);
    auto p = server->Start();
    ASSERT_TRUE(p) << p.error().Message();
    port = *p;
  }
  TcpClient Connect() {
    auto c = TcpClient::Connect(port);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? std::move(*c) : TcpClient();
  }

  std::unique_ptr<LoopbackServer> server;
  int port = 0;
  // Atomic because the server's thread adds to it while the test's thread reads it.
  std::atomic<int> handled = 0;
};

TEST_F(LoopbackServerTest, AnswersWithTheHandlersReplyAndCloses) {
  Start();
  const struct {
    const char* request;
    // Only the start of the reply, so the refusals need not spell out their headers.
    std::string want;
  } cases[] = {
      {"GET /callback?state=a%20b&code=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 32\r\nCache-Control: no-store\r\n"
       "Connection: close\r\n\r\nGET /callback?state=a%20b&code=x"},
      {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET noslash HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    TcpClient client = Connect();
    ASSERT_TRUE(client.Send(c.request));
    std::string got = client.ReadAll(5s);
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }
  // The two malformed requests were answered without the handler.
  EXPECT_EQ(handled, 1);

  // A head larger than allowed is refused without waiting for its end.
  TcpClient big = Connect();
  // 20005 bytes with no blank line, over the default limit of 16384.
  ASSERT_TRUE(big.Send("GET /" + std::string(20000, 'a')));
  std::string got = big.ReadAll(5s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 431 ")) << got;
}

// The limit is for the whole connection: a client that sends a byte now and then is closed when
// it passes, and a client that stalls does not hold up the others.
TEST_F(LoopbackServerTest, ASlowClientIsClosedAtTheLimitAndHoldsUpNoOne) {
  Start(LoopbackOptions{.connection_limit = 1500ms});
  TcpClient idle = Connect();
  TcpClient slow = Connect();
  auto t0 = Clock::now();
  TcpClient quick = Connect();
  ASSERT_TRUE(quick.Send("GET /a HTTP/1.1\r\n\r\n"));
  EXPECT_NE(quick.ReadAll(1s).find("GET /a"), std::string::npos);
  EXPECT_LT(Clock::now() - t0, 1s);

  // 22 bytes at one per 200 ms would need about 4.4 s, well past the 1.5 s limit, though no single
  // pause comes near it.
  const std::string request = "GET /slow HTTP/1.1\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size() && slow.Send(request.substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(200ms);
    if (Clock::now() - t0 > 10s) break;
  }
  EXPECT_LT(sent, request.size()) << "the trickling request was never cut off";
  EXPECT_LT(Clock::now() - t0, 4s);
  EXPECT_TRUE(idle.Closed());
  // Only the quick client sent a whole request.
  EXPECT_EQ(handled, 1);
}

// Stopping closes half-sent connections at once and never calls the handler again.
TEST_F(LoopbackServerTest, StopClosesOpenConnectionsAtOnce) {
  // With a limit of 60 s, a close within a second can only come from Stop.
  Start(LoopbackOptions{.connection_limit = 60s});
  TcpClient half = Connect();
  ASSERT_TRUE(half.Send("GET /callback?state="));
  // Gives the server time to accept the connection and read the partial head, so that Stop meets
  // it half-way.
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  server->Stop();
  EXPECT_LT(Clock::now() - t0, 1s);
  (void)half.Send("x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(half.ReadAll(1s), "");
  EXPECT_TRUE(half.Closed());
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(TcpClient::Connect(port));
}

}  // namespace
}  // namespace vornak
