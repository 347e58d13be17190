/*
 * Drives SignIn end to end against a local DevService, with threads playing the browser. The open
 * function that a test passes in usually hands the address to a new thread, which visits the
 * loopback callback while SignIn waits. The test then checks the returned tokens or error, the
 * pages the browser got and the calls the service saw. Threads write into the test's own
 * variables, so a test joins them before it reads those.
 */
#include "core/auth/signin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include "core/api/errors.h"
#include "core/api/identity.h"
#include "core/auth/pkce.h"
#include "core/base/url.h"
#include "core/testing/devservice.h"
#include "core/testing/tcp_client.h"

namespace vornak {
namespace {

using namespace std::chrono_literals;

// The sign-in against the stand-in, with a scripted browser in place of the person.
class SignInTest : public ::testing::Test {
 protected:
  // The identity fixes the client id and app name that the pages and addresses below contain. The
  // switch has to be on because the service runs on an origin that SignIn refuses without it, as
  // Refusals shows.
  void SetUp() override {
    SetClientIdentity(OstrelIdentity());
    setenv("VORNAK_DESKTOP_DEV", "1", 1);
    auto s = DevService::Start();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(*s);
  }
  void TearDown() override {
    // Joins what a test left running, since destroying a joinable thread ends the program. A test
    // that joins earlier must clear the vector too, because joining twice throws.
    for (auto& t : browsers) t.join();
    unsetenv("VORNAK_DESKTOP_DEV");
  }

  // The loopback callback address of a sign-in, from the address it asked the browser to open.
  static std::string Callback(const std::string& authorize_url) {
    auto u = ParseURL(authorize_url);
    std::smatch m;
    std::string q = u->query;
    std::regex_search(q, m, std::regex("redirect_uri=([^&]*)"));
    std::string r = m[1];
    // The colon and the slash are the only characters of the callback address that EncodeQuery
    // escapes, so two replacements restore it.
    r = std::regex_replace(r, std::regex("%3A"), ":");
    return std::regex_replace(r, std::regex("%2F"), "/");
  }
  static std::string Param(const std::string& url, const std::string& key) {
    std::smatch m;
    // The leading "?" or "&" stops a key from matching the tail of a longer one, as code would in
    // user_code. The value comes back still escaped, and is empty when the key is absent.
    std::regex_search(url, m, std::regex("[?&]" + key + "=([^&]*)"));
    return m[1];
  }

  // A browser that answers the page in the background, as a person would.
  OpenBrowser Browser(std::string decision, BrowserVisit* seen = nullptr) {
    // Returns at once, because SignIn starts to wait only after its open function returns. The
    // thread gets its own copy of the address; `seen` must stay alive until the thread is joined.
    return [this, decision, seen](const std::string& url) -> Status {
      opened = url;
      browsers.emplace_back([url, decision, seen] {
        auto v = ScriptedBrowser(url, "editor@example.com", decision);
        if (v && seen != nullptr) *seen = *v;
      });
      return {};
    };
  }

  std::unique_ptr<DevService> svc;
  std::vector<std::thread> browsers;
  std::string opened;
};

TEST_F(SignInTest, AllowGivesTokens) {
  BrowserVisit visit;
  auto t = SignIn(Context::Background(), svc->URL(), Browser("allow", &visit));
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_FALSE(t->Access.empty());
  EXPECT_FALSE(t->Refresh.empty());
  EXPECT_EQ(t->UserName, "Test Editor");
  EXPECT_EQ(t->UserEmail, "editor@example.com");
  for (auto& b : browsers) b.join();
  browsers.clear();
  EXPECT_EQ(visit.page_status, 302);
  EXPECT_EQ(visit.callback_status, 200);
  EXPECT_NE(visit.callback_body.find(
                "<h1>Signed in</h1><p>Ostrel is signed in to Vornak. You can close this tab and "
                "return to the app.</p>"),
            std::string::npos)
      << visit.callback_body;

  // The address the browser was given: sorted keys, the proof key, a loopback callback.
  EXPECT_TRUE(
      opened.starts_with(svc->URL() + "/desktop/authorize.php?client_id=vornak-ostrel&code_challenge="));
  // The host name is free text here, and the separator after it shows up as +%C2%B7+. The state is
  // 24 random bytes, so 32 characters, and the $ proves that nothing follows it.
  EXPECT_TRUE(std::regex_search(
      opened, std::regex("&code_challenge_method=S256&device_name=[^&]*\\+%C2%B7\\+Ostrel&"
                         "redirect_uri=http%3A%2F%2F127.0.0.1%3A[0-9]+%2Fcallback&state=[A-Za-z0-9_-]{32}$")))
      << opened;
  auto exchange = svc->Calls("token");
  ASSERT_EQ(exchange->size(), 1u);
  const json& body = (*exchange)[0]["body"];
  EXPECT_EQ(body["grant_type"], "authorization_code");
  EXPECT_EQ(body["client_id"], "vornak-ostrel");
  EXPECT_EQ(body["redirect_uri"], Callback(opened));
  // The verifier itself is sent only in the exchange; hashing it gives the challenge from the
  // browser's address, which links the two requests.
  EXPECT_EQ(ChallengeOf(body["code_verifier"]), Param(opened, "code_challenge"));
}

TEST_F(SignInTest, DenyIsCancelledInTheBrowser) {
  BrowserVisit visit;
  auto t = SignIn(Context::Background(), svc->URL(), Browser("deny", &visit));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "sign-in was cancelled in the browser");
  for (auto& b : browsers) b.join();
  browsers.clear();
  EXPECT_NE(visit.callback_body.find(
                "<h1>Sign-in cancelled</h1><p>Ostrel was not given access. You can close this tab.</p>"),
            std::string::npos)
      << visit.callback_body;
}

// Stray visits to the loopback server are answered and the sign-in keeps waiting for the real one.
TEST_F(SignInTest, StrayCallbacksKeepItWaiting) {
  SetClientIdentity({"vornak-ostrel", "Ostrel <Dev>", "VornakOstrel", "3.0.0"});
  std::vector<std::pair<int, std::string>> answers;
  OpenBrowser open = [&](const std::string& url) -> Status {
    opened = url;
    browsers.emplace_back([&, url] {
      std::string cb = Callback(url);
      std::string state = Param(url, "state");
      // Six visits that must not end the sign-in: no parameters, a wrong state, a code one byte
      // over the limit, no code, and two other paths. Cutting 9 characters removes "/callback".
      for (std::string visit :
           {cb, cb + "?code=abc&state=not-" + state,
            cb + "?code=" + std::string(513, 'c') + "&state=" + state, cb + "?state=" + state,
            cb.substr(0, cb.size() - 9) + "/favicon.ico", cb.substr(0, cb.size() - 9) + "/callback/"}) {
        auto r = HTTPGet(visit);
        answers.push_back(r ? *r : std::pair{0, r.error().Message()});
      }
      (void)ScriptedBrowser(url, "editor@example.com", "allow");
    });
    return {};
  };
  auto t = SignIn(Context::Background(), svc->URL(), open);
  ASSERT_TRUE(t) << t.error().Message();
  for (auto& b : browsers) b.join();
  browsers.clear();
  ASSERT_EQ(answers.size(), 6u);
  const std::string foreign =
      "<h1>Sign-in not recognised</h1><p>This sign-in did not come from this copy of Ostrel &lt;Dev&gt;. "
      "Close this tab "
      "and try again.</p>";
  const std::string again = "<h1>Sign-in not recognised</h1><p>Close this tab and press Sign in again.</p>";
  EXPECT_NE(answers[0].second.find(foreign), std::string::npos) << "no parameters: " << answers[0].second;
  EXPECT_NE(answers[1].second.find(foreign), std::string::npos) << "wrong state: " << answers[1].second;
  EXPECT_NE(answers[2].second.find(again), std::string::npos) << "513-byte code: " << answers[2].second;
  EXPECT_NE(answers[3].second.find(again), std::string::npos) << "no code: " << answers[3].second;
  EXPECT_EQ(answers[4], (std::pair<int, std::string>{404, "404 page not found\n"}));
  EXPECT_EQ(answers[5].first, 404);
  // One exchange in total: the stray visits, including the ones with the right state, did not
  // cause another.
  EXPECT_EQ(svc->Calls("token")->size(), 1u);
}

TEST_F(SignInTest, ReloadAfterTheCodeWasTaken) {
  // A slow exchange keeps the server up long enough to see the reload.
  ASSERT_TRUE(svc->Faults({{"fail", {{"action", "token"}, {"delay_ms", 1000}}}}));
  std::string first, second;
  OpenBrowser open = [&](const std::string& url) -> Status {
    browsers.emplace_back([&, url] {
      auto v = ScriptedBrowser(url, "editor@example.com", "allow");
      if (!v) return;
      first = v->callback_body;
      // The same address again, with the same code and state, sent while the exchange is held for
      // a second. The slot is full, so Offer returns false and the other page is chosen.
      auto r = HTTPGet(v->location);
      second = r ? r->second : r.error().Message();
    });
    return {};
  };
  auto t = SignIn(Context::Background(), svc->URL(), open);
  ASSERT_TRUE(t) << t.error().Message();
  for (auto& b : browsers) b.join();
  browsers.clear();
  EXPECT_NE(first.find("<h1>Signed in</h1>"), std::string::npos) << first;
  EXPECT_NE(second.find("<h1>Already signed in</h1><p>You can close this tab.</p>"), std::string::npos)
      << second;
}

TEST_F(SignInTest, CancellingClosesThePortAtOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::string callback;
  OpenBrowser open = [&, cancel = cancel](const std::string& url) -> Status {
    callback = Callback(url);
    browsers.emplace_back([cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    return {};
  };
  auto t = SignIn(ctx, svc->URL(), open);
  ASSERT_FALSE(t);
  EXPECT_TRUE(IsCancellation(t.error()));
  // A running server would answer this with its "not recognised" page, so a failed request means
  // the port is closed.
  auto after = HTTPGet(callback + "?state=x");
  EXPECT_FALSE(after) << "the loopback port must be closed";
}

// A browser tab that is half-way through its callback when the sign-in ends (here: times out)
// and finishes a moment later finds the connection closed: nothing of the ended sign-in is
// touched any more.
TEST_F(SignInTest, AHalfSentCallbackOutlivingTheSignInIsNotAnswered) {
  // Starts non-empty, so the final check for empty text fails unless the thread really ran and
  // read nothing.
  std::string reply = "not finished";
  OpenBrowser open = [&](const std::string& url) -> Status {
    auto c = TcpClient::Connect(std::stoi(ParseURL(Callback(url))->port));
    if (!c) return Fail(c.error());
    std::string state = Param(url, "state");
    // Cuts the request line inside the word code, so the server holds an unfinished request when
    // the limit of 500 ms runs out.
    if (auto s = c->Send("GET /callback?state=" + state + "&co"); !s) return s;
    // The connection moves into the thread and so outlives this function. The rest goes out after
    // 1500 ms, about a second after SignIn gave up.
    browsers.emplace_back([&, tab = std::make_shared<TcpClient>(std::move(*c))] {
      std::this_thread::sleep_for(1500ms);  // the sign-in has given up by now
      (void)tab->Send("de=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      reply = tab->ReadAll(3s);
    });
    return {};
  };
  auto t = SignIn(Context::Background(), svc->URL(), open, 500ms);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "sign-in timed out — press Sign in to try again");
  for (auto& b : browsers) b.join();
  browsers.clear();
  EXPECT_EQ(reply, "");
}

// Cancelling ends the sign-in at once even while a client trickles its request a byte at a time.
TEST_F(SignInTest, CancellingIsNotHeldUpByATricklingClient) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> stop = false;
  OpenBrowser open = [&, cancel = cancel](const std::string& url) -> Status {
    int port = std::stoi(ParseURL(Callback(url))->port);
    browsers.emplace_back([&, port] {
      auto c = TcpClient::Connect(port);
      if (!c) return;
      // 20 + 200 + 13 = 233 bytes at 50 ms each take over 11 seconds, longer than the 10-second
      // connection limit. Cancelling after 300 ms must not wait for either, hence the bound of 3
      // seconds below.
      const std::string request = "GET /callback?state=" + std::string(200, 'x') + " HTTP/1.1\r\n\r\n";
      for (char ch : request) {
        if (stop || !c->Send(std::string(1, ch))) return;
        std::this_thread::sleep_for(50ms);
      }
    });
    browsers.emplace_back([cancel] {
      std::this_thread::sleep_for(300ms);
      cancel();
    });
    return {};
  };
  auto t0 = std::chrono::steady_clock::now();
  auto t = SignIn(ctx, svc->URL(), open);
  auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  ASSERT_FALSE(t);
  EXPECT_TRUE(IsCancellation(t.error())) << t.error().Message();
  EXPECT_LT(took, 3s) << "the trickling client held the sign-in open";
}

TEST_F(SignInTest, Refusals) {
  // Reports success but brings no browser, so SignIn can end only by its limit.
  auto never = [](const std::string&) -> Status { return {}; };
  auto t = SignIn(Context::Background(), svc->URL(), never, 300ms);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "sign-in timed out — press Sign in to try again");

  t = SignIn(Context::Background(), svc->URL(),
             [](const std::string&) -> Status { return Fail("no display"); });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "could not open your browser: no display");

  // With the switch off even the running service's own origin is refused, like a foreign host or
  // plain http to the real domain.
  unsetenv("VORNAK_DESKTOP_DEV");
  for (std::string site :
       {svc->URL(), std::string("https://evil.example"), std::string("http://vornak.app")}) {
    t = SignIn(Context::Background(), site, never);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), "Ostrel only signs in to vornak.app");
  }
}

TEST_F(SignInTest, ExchangeErrors) {
  auto bad = ExchangeCode(Context::Background(), svc->URL(), "c_unknown", PKCE().Verifier,
                          "http://127.0.0.1:9/callback");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "this sign-in code is not valid any more — sign in again");
  EXPECT_EQ(As<APIError>(bad.error())->Status, 400);

  // A 200 reply with a refresh token but no access token: the HTTP call succeeds, and the check on
  // t.Access is what refuses it.
  ASSERT_TRUE(svc->Faults(
      {{"fail", {{"action", "token"}, {"status", 200}, {"body", {{"ok", true}, {"refresh_token", "R"}}}}}}));
  auto empty = ExchangeCode(Context::Background(), svc->URL(), "c", "v", "http://127.0.0.1:9/callback");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "Vornak did not return a sign-in token");
}

}  // namespace
}  // namespace vornak
