/*
 * Runs the client against a DevService started for each test and checks the requests sent, the
 * texts a user would read on failure and the changes of the tokens. The fixture signs in, builds
 * the client and records each callback; tests then plant faults in the service, call through
 * Productions and read back the service's log of calls. The fixture's sign-in is itself logged as
 * a "token" call, so expected counts and sequences of token calls include it.
 */
#include "core/api/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/api/http.h"
#include "core/api/identity.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

using namespace std::chrono_literals;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any request, since the identity supplies the User-Agent and the client_id that
    // tests below compare.
    SetClientIdentity(OstrelIdentity());
    auto s = DevService::Start();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(*s);
    auto reply = svc->SignInAs();
    ASSERT_TRUE(reply) << reply.error().Message();
    // Kept unchanged as the reference for later comparisons; tests that need other tokens alter a
    // copy.
    signed_in = tokensFromResponse(*reply, std::nullopt);
    // The added slash lets the first test check that the client removes it.
    client = NewClient(svc->URL() + "/", signed_in);
    // The client already has its tokens at this point, so the sign-in is not recorded and changes
    // starts empty. The callback can run on a caller's thread, hence the lock.
    client->OnTokens([this](const std::optional<Tokens>& t) {
      std::lock_guard lock(mu);
      changes.push_back(t);
    });
  }

  Status Productions() {
    json reply;
    return client->Call(Context::Background(), "GET", "/api/desktop_app.php", {{"action", "productions"}},
                        nullptr, &reply);
  }
  // Lists the desktop-app actions in the order the service logged them, which lets a test check
  // the whole sequence of refreshes and retries at once. Without a state the list is empty, and
  // the comparison then fails.
  std::vector<std::string> Actions() {
    auto state = svc->State();
    std::vector<std::string> out;
    if (state) {
      for (const auto& c : (*state)["calls"]) {
        if (c["path"] == "/api/desktop_app.php") out.push_back(c["action"].get<std::string>());
      }
    }
    return out;
  }
  std::vector<std::optional<Tokens>> Changes() {
    std::lock_guard lock(mu);
    return changes;
  }

  std::unique_ptr<DevService> svc;
  Tokens signed_in;
  std::unique_ptr<Client> client;
  std::mutex mu;
  std::vector<std::optional<Tokens>> changes;  // guarded by mu
};

TEST_F(ClientTest, SendsExactlyTheProgramsHeaders) {
  EXPECT_EQ(client->Site(), svc->URL()) << "trailing / removed";
  EXPECT_EQ(client->Origin(), svc->URL());
  ASSERT_TRUE(Productions());
  json body = {{"title", "T"}, {"type", "short"}};
  // Passes null for the reply, which the client must accept.
  ASSERT_TRUE(client->Call(Context::Background(), "POST", "/api/desktop_app.php",
                           {{"action", "create_production"}}, &body, nullptr));
  auto get = svc->Calls("productions");
  auto post = svc->Calls("create_production");
  ASSERT_TRUE(get && post);
  ASSERT_EQ(get->size(), 1u);
  // The complete set of headers for a request without a body. Since whole objects are compared, an
  // extra header fails the test as much as a missing one; the POST adds only content-type.
  json want = {{"accept", "application/json"},
               {"user-agent", "VornakOstrel/3.0.0"},
               {"authorization", "Bearer " + signed_in.Access},
               {"x-vornak-desktop-authorization", "Bearer " + signed_in.Access},
               {"origin", svc->URL()}};
  // Parsing the text again into nlohmann::json, which sorts object keys, makes the comparison
  // independent of the order of the headers.
  auto unordered = [](const json& j) { return nlohmann::json::parse(j.dump()); };
  EXPECT_EQ(unordered((*get)[0]["headers"]), unordered(want));
  want["content-type"] = "application/json";
  EXPECT_EQ(unordered((*post)[0]["headers"]), unordered(want));
  EXPECT_EQ((*post)[0]["body"], body);
  EXPECT_EQ((*post)[0]["query"], json({{"action", "create_production"}}));
}

// Every failure the user can meet, with the text they see.
TEST_F(ClientTest, FailureTable) {
  // Each row gives the fault to plant, the start of the expected text and the expected status and
  // code. Rows with status 0 end in an error other than APIError: an unreadable reply or none at
  // all.
  const struct {
    const char* name;
    json fault;
    const char* text;
    int64_t status;  // of the APIError; 0 when it is not one
    const char* code;
  } cases[] = {
      {"redirect",
       {{"status", 302}, {"headers", {{"Location", "https://elsewhere.example/login"}}}},
       "Vornak redirected the request unexpectedly — sign in again",
       302,
       ""},
      {"service error with a message",
       {{"status", 409}, {"body", {{"ok", false}, {"error", "that title is taken"}, {"code", "conflict"}}}},
       "that title is taken",
       409,
       "conflict"},
      {"ok false with status 200",
       {{"status", 200}, {"body", {{"ok", false}, {"error", "quota reached"}, {"code", "quota"}}}},
       "quota reached",
       200,
       "quota"},
      {"5xx with an HTML page",
       {{"status", 502}, {"body", "<html><body>Bad gateway</body></html>"}, {"content_type", "text/html"}},
       "Vornak had a problem (HTTP 502). Try again shortly.",
       502,
       ""},
      {"5xx with a message",
       {{"status", 500}, {"body", {{"ok", false}, {"error", "database is down"}}}},
       "database is down",
       500,
       ""},
      {"other error without a message",
       {{"status", 404}, {"body", "<html>not here</html>"}, {"content_type", "text/html"}},
       "Vornak returned HTTP 404",
       404,
       ""},
      {"malformed JSON",
       {{"status", 200}, {"body", "{\"ok\": tru"}, {"content_type", "application/json"}},
       "Vornak sent an unexpected reply: ",
       0,
       ""},
      {"body over 8 MiB",
       {{"status", 200}, {"body", {{"ok", true}, {"productions", json::array()}}}, {"body_bytes", 9 << 20}},
       "Vornak sent an unexpected reply: ",
       0,
       ""},
      {"too many requests", {{"status", 429}}, "Vornak returned HTTP 429", 429, ""},
      {"dropped connection", {{"drop", true}}, "could not reach Vornak: ", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the action is added to it and the table is const.
    json rule = c.fault;
    rule["action"] = "productions";
    ASSERT_TRUE(svc->Faults({{"fail", rule}}));
    auto s = Productions();
    ASSERT_FALSE(s);
    // Only the start is compared, since texts ending in ": " are followed by a detail that the
    // table leaves out.
    EXPECT_TRUE(s.error().Message().starts_with(c.text)) << s.error().Message();
    const APIError* api = As<APIError>(s.error());
    EXPECT_EQ(Is(s.error(), ErrUnreachable), c.text == std::string("could not reach Vornak: "));
    // A refusal is a 200 whose body says "ok" false, or a 4xx other than 429. So 409 is one, while
    // 302, 429 and 502 count as the service failing.
    EXPECT_EQ(IsRefusal(s.error()),
              c.status == 200 || (c.status >= 400 && c.status <= 499 && c.status != 429));
    // Every failure is one kind: no reply, the service's refusal, or the service failing.
    EXPECT_EQ(Is(s.error(), ErrServiceFailed), !Is(s.error(), ErrUnreachable) && !IsRefusal(s.error()));
    if (c.status == 0) {
      EXPECT_EQ(api, nullptr);
    } else {
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->Status, c.status);
      EXPECT_EQ(api->Code, c.code);
    }
  }
  EXPECT_TRUE(client->Tokens()) << "no failure above signs the user out";
  // None of these rows is a 401, so no refresh takes place and the callback must stay silent.
  EXPECT_TRUE(Changes().empty());
}

TEST_F(ClientTest, BodyJustUnderTheCapIsRead) {
  // Asks for 8 << 20 = 8388608 bytes, which must still be read, while the table above expects an
  // error for 9 << 20 = 9437184.
  ASSERT_TRUE(svc->Faults(
      {{"fail",
        {{"action", "productions"}, {"status", 200}, {"body", {{"ok", true}}}, {"body_bytes", 8 << 20}}}}));
  EXPECT_TRUE(Productions());
}

TEST_F(ClientTest, SignedOutAndUnreachable) {
  // Without tokens the call ends in bearer, before a request is built.
  client->SetTokens(std::nullopt);
  auto s = Productions();
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrSignedOut));
  EXPECT_EQ(s.error().Message(), "you are signed out of Vornak — sign in again");

  // The address is taken before the service stops. The second client gets the tokens from the
  // sign-in, so its call gets past bearer and fails on the connection.
  std::string url = svc->URL();
  svc->Stop();
  auto gone = NewClient(url, signed_in);
  json reply;
  auto r = gone->Call(Context::Background(), "GET", "/api/desktop_app.php", {{"action", "productions"}},
                      nullptr, &reply);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "could not reach Vornak: the connection was refused or the network is down");
  EXPECT_TRUE(Is(r.error(), ErrUnreachable));
  EXPECT_FALSE(IsRefusal(r.error()));
}

TEST_F(ClientTest, RefreshesBeforeTheAccessTokenRunsOut) {
  Tokens soon = signed_in;
  // One second in the past is enough for bearer to see the token as expired. Only the client's
  // copy changes, so the refresh comes before the request and no 401 appears in the sequence.
  soon.AccessExpires = Time(Time::Now().point() - 1s);  // within a minute of the real expiry
  client->SetTokens(soon);
  ASSERT_TRUE(Productions());
  EXPECT_EQ(Actions(),
            (std::vector<std::string>{"token", "token", "productions"}));  // sign-in, refresh, call
  auto now = client->Tokens();
  ASSERT_TRUE(now);
  EXPECT_NE(now->Access, signed_in.Access);
  EXPECT_NE(now->Refresh, signed_in.Refresh) << "refresh tokens rotate";
  EXPECT_EQ(now->UserEmail, "editor@example.com");
  auto calls = svc->Calls("productions");
  EXPECT_EQ((*calls)[0]["headers"]["authorization"], "Bearer " + now->Access);
  auto refresh = svc->Calls("token");
  // Index 1 is the refresh, as index 0 is the sign-in. It must send the old refresh token and, as
  // checked below, no authorization header.
  EXPECT_EQ((*refresh)[1]["body"], json({{"grant_type", "refresh_token"},
                                         {"refresh_token", signed_in.Refresh},
                                         {"client_id", "vornak-ostrel"}}));
  EXPECT_FALSE((*refresh)[1]["headers"].contains("authorization"));
  // One change from SetTokens above and one from the refresh.
  ASSERT_EQ(Changes().size(), 2u);
  EXPECT_EQ(Changes().back(), now);
}

TEST_F(ClientTest, A401IsRefreshedAndRetriedOnce) {
  // The reverse of the previous test: the service rejects the token while the client still takes
  // it for valid, so the first productions call is spent on finding out.
  ASSERT_TRUE(svc->Faults({{"expire_access", true}}));
  ASSERT_TRUE(Productions());
  EXPECT_EQ(Actions(), (std::vector<std::string>{"token", "productions", "token", "productions"}));

  // A count of 2 covers both the first attempt and the retry, so the call must end with the
  // service's own text instead of refreshing again.
  ASSERT_TRUE(
      svc->Faults({{"fail",
                    {{"action", "productions"},
                     {"status", 401},
                     {"count", 2},
                     {"body", {{"ok", false}, {"error", "not allowed here"}, {"code", "unauthorized"}}}}}}));
  auto s = Productions();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "not allowed here");
  ASSERT_NE(As<APIError>(s.error()), nullptr);
  EXPECT_EQ(As<APIError>(s.error())->Status, 401);
  auto tokens = svc->Calls("token");
  // The three are the sign-in, the refresh from the first half of the test and a single one for
  // the call that failed twice.
  EXPECT_EQ(tokens->size(), 3u) << "one refresh for the second call, not two";
  EXPECT_TRUE(client->Tokens());
}

TEST_F(ClientTest, RefusedRefreshSignsOut) {
  // The expired token forces a refresh, and the 400 to that refresh is what signs the user out.
  ASSERT_TRUE(svc->Faults({{"expire_access", true}, {"refuse_refresh", {{"status", 400}}}}));
  auto s = Productions();
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrSignedOut));
  EXPECT_FALSE(client->Tokens());
  // A single change, to no tokens: the sign-out is reported once.
  ASSERT_EQ(Changes().size(), 1u);
  EXPECT_EQ(Changes()[0], std::nullopt);
}

TEST_F(ClientTest, FailingRefreshKeepsTheTokens) {
  // A 503 says nothing about whether the refresh token is valid, so unlike the 400 above it must
  // leave the tokens alone.
  ASSERT_TRUE(svc->Faults({{"expire_access", true}, {"fail", {{"action", "token"}, {"status", 503}}}}));
  auto s = Productions();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "Vornak had a problem (HTTP 503). Try again shortly.");
  EXPECT_EQ(client->Tokens(), signed_in);
  EXPECT_TRUE(Changes().empty());
  // The kept refresh token still works once the planted failure is over.
  EXPECT_TRUE(Productions()) << "the next call tries again";
}

TEST_F(ClientTest, ConcurrentCallersShareOneRefresh) {
  // The two rounds reach refreshShared by different ways: the first from bearer before anything is
  // sent, the second from Call after a 401.
  for (const char* how : {"expired locally", "refused by the service"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "expired locally") {
      Tokens t = *client->Tokens();
      t.AccessExpires = Time(Time::Now().point() - 1s);
      client->SetTokens(t);
    } else {
      ASSERT_TRUE(svc->Faults({{"expire_access", true}}));
    }
    // Taken anew in each round, because the log keeps the sign-in and the refreshes of earlier
    // rounds.
    auto before = svc->Calls("token")->size();
    std::atomic<int> failures = 0;
    std::vector<std::thread> tasks;
    // Eight tasks start together, but the test does not depend on their timing: one that comes
    // during the refresh joins it, and one that comes after it finds the access token already
    // replaced.
    for (int i = 0; i < 8; ++i) {
      tasks.emplace_back([&] {
        if (!Productions()) ++failures;
      });
    }
    for (auto& t : tasks) t.join();
    EXPECT_EQ(failures, 0);
    // Exactly one more: none would mean that no refresh was needed, and two that the tasks did not
    // share it.
    EXPECT_EQ(svc->Calls("token")->size(), before + 1);
  }
}

TEST_F(ClientTest, CancellingAbortsTheTransfer) {
  // The reply is held back for 30 s, far longer than the 200 ms after which the other thread
  // cancels.
  ASSERT_TRUE(svc->Faults({{"fail", {{"action", "productions"}, {"delay_ms", 30000}}}}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  json reply;
  auto started = std::chrono::steady_clock::now();
  auto s = client->Call(ctx, "GET", "/api/desktop_app.php", {{"action", "productions"}}, nullptr, &reply);
  auto took = std::chrono::steady_clock::now() - started;
  // Joined before the first assertion, because a failing ASSERT returns at once and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(s);
  // The cancellation has to stay recognisable although raw wraps it as a failure to reach the
  // service, which the text below shows.
  EXPECT_TRUE(IsCancellation(s.error()));
  EXPECT_EQ(s.error().Message(), "could not reach Vornak: operation cancelled");
  // 10 s leaves room for a slow machine and is still well under the 30 s delay.
  EXPECT_LT(took, 10s) << "the call must not wait for the reply";
}

TEST_F(ClientTest, TimeOutGivesNoReply) {
  ASSERT_TRUE(svc->Faults({{"fail", {{"action", "productions"}, {"delay_ms", 30000}}}}));
  // Goes straight to SendHTTP, because Call offers no way to set a timeout. The query is therefore
  // written into the address by hand, and the text lacks the "could not reach Vornak" prefix that
  // raw would add.
  HTTPRequest req;
  req.url = svc->URL() + "/api/desktop_app.php?action=productions";
  req.timeout = 1s;
  auto r = SendHTTP(Context::Background(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no answer within 1 s");
}

}  // namespace
}  // namespace vornak
