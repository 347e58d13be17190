/*
 * Tests the bridge without a window: Page stands in for the host, recording the scripts, URLs and
 * dropped paths that the bridge hands to its callbacks. Most tests build a Page, a Bridge on its
 * runner, feed in messages with a source URL, wait for the runner to go idle and compare the
 * recorded scripts character by character. Page must be declared before the Bridge, whose
 * destructor drains the runner while the recording members still exist. The injected JavaScript is
 * checked separately by running it in Node. The DesktopBridge tests repeat the approach with site
 * access configured, where trust and the list of allowed requests matter.
 */
#include "core/bridge/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/base/text.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

// Written as a bare origin, without a trailing slash, because TrustOf compares it with scheme,
// host and port only.
constexpr const char* kApp = "vornak://ostrel";

// Collects the scripts the bridge asks the window to run.
struct Page {
  // Guards the lists that runner threads write: scripts, seen_params and dropped. Tests read them
  // without it only where no task can still be running.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> scripts;
  std::vector<json> seen_params;
  std::vector<std::string> opened, dropped;
  // Declared last, so it is destroyed first and the lists and the mutex outlive it.
  TaskRunner tasks;  // drained by the bridge as it goes

  // Without a dispatcher of its own, a test gets one that chooses its outcome by method name: a
  // value, no value, an error, bad bytes or text encoded beforehand.
  BridgeConfig Config(Dispatcher d = nullptr) {
    BridgeConfig c;
    c.object_name = "vornakOstrel";
    c.program_name = "Ostrel";
    c.app_origin = kApp;
    c.dispatch = d ? d : [this](const std::string& method, const json& params, Trust) -> DispatchResult {
      {
        std::lock_guard lock(mu);
        seen_params.push_back(params);
      }
      if (method == "state") return std::optional<json>(json{{"ok", 1}});
      if (method == "nothing") return std::optional<json>();
      if (method == "fail") return Fail("sign in to Vornak first");
      if (method == "empty") return Fail("");
      // The byte 0xff never occurs in valid UTF-8. The reply is still expected to go out, with
      // U+FFFD in its place.
      if (method == "bad") return std::optional<json>(json(std::string("\xff")));
      if (method == "badError") return Fail("no card \xff");
      if (method == "encoded")
        return std::optional<Answer>(EncodedJSON{std::string(R"({"items":[1,"\u00e9"]})")});
      // Here the encoding itself has failed, so Reply has no body and must fall back to its fixed
      // error text.
      if (method == "badEncoded") return std::optional<Answer>(EncodedJSON{Fail("not valid UTF-8")});
      return Fail("unknown request " + Quote(method));
    };
    // Called from runner threads for normal replies, and from the test's own thread for events,
    // refusals and replies while closing.
    c.eval = [this](const std::string& s) {
      std::lock_guard lock(mu);
      scripts.push_back(s);
      cv.notify_all();
    };
    // Needs no lock: RouteOutside calls it directly on the thread that asked for the navigation,
    // which is the test's own.
    c.open_external = [this](const std::string& u) { opened.push_back(u); };
    c.dropped = [this](const std::string& p) {
      std::lock_guard lock(mu);
      dropped.push_back(p);
      cv.notify_all();
    };
    return c;
  }
};

// `method` and `params` are pasted in as they are, so the method must need no JSON escaping and
// params must already be JSON text. A test can pass odd values this way, such as a bare string for
// params.
std::string Msg(int64_t id, const std::string& method, const std::string& params = "{}") {
  return Sprintf("{\"id\":%lld,\"method\":\"%s\",\"params\":%s}", static_cast<long long>(id), method.c_str(),
                 params.c_str());
}

TEST(Bridge, MessageTable) {
  std::string exact = Msg(1, "state", "{\"pad\":\"\"}");
  // The text ends in "}} , so an insertion three characters from the end lands inside the empty
  // pad string. The unpadded message has 45 bytes, so 1048531 x's bring it to exactly 1048576.
  exact.insert(exact.size() - 3, std::string(Bridge::kMaxMessage - exact.size(), 'x'));
  ASSERT_EQ(exact.size(), Bridge::kMaxMessage);
  std::string over = exact;
  // One more x inside the same string: the JSON stays valid, so only the size can be the reason
  // for dropping it.
  over.insert(over.size() - 3, "x");

  const std::string reply = "window.vornakOstrel&&window.vornakOstrel._reply(";
  const struct {
    const char* name;
    std::string text, url, want;  // want: the exact script, or "" for no reply
  } cases[] = {
      {"state answered", Msg(1, "state"), "vornak://ostrel/index.html",
       reply + R"({"id":1,"ok":true,"result":{"ok":1}}))"},
      {"origin compared without case", Msg(2, "state"), "VORNAK://Ostrel/x",
       reply + R"({"id":2,"ok":true,"result":{"ok":1}}))"},
      {"nothing answers null", Msg(3, "nothing"), "vornak://ostrel/",
       reply + R"({"id":3,"ok":true,"result":null}))"},
      {"error capitalised", Msg(4, "fail"), "vornak://ostrel/",
       reply + R"({"id":4,"ok":false,"error":"Sign in to Vornak first"}))"},
      {"empty error", Msg(5, "empty"), "vornak://ostrel/",
       reply + R"({"id":5,"ok":false,"error":"Something went wrong."}))"},
      {"bad bytes in a result sent as U+FFFD", Msg(6, "bad"), "vornak://ostrel/",
       reply + "{\"id\":6,\"ok\":true,\"result\":\"\xEF\xBF\xBD\"})"},
      {"bad bytes in an error sent as U+FFFD", Msg(6, "badError"), "vornak://ostrel/",
       reply + "{\"id\":6,\"ok\":false,\"error\":\"No card \xEF\xBF\xBD\"})"},
      {"encoded result sent as it is", Msg(6, "encoded"), "vornak://ostrel/",
       reply + R"({"id":6,"ok":true,"result":{"items":[1,"\u00e9"]}}))"},
      {"result that could not be encoded", Msg(6, "badEncoded"), "vornak://ostrel/",
       reply + R"({"id":6,"ok":false,"error":"The reply could not be sent."}))"},
      {"unknown method", Msg(7, "nope"), "vornak://ostrel/",
       reply + R"({"id":7,"ok":false,"error":"Unknown request \"nope\""}))"},
      {"exactly 1 MiB handled", exact, "vornak://ostrel/",
       reply + R"({"id":1,"ok":true,"result":{"ok":1}}))"},
      {"one byte more dropped", over, "vornak://ostrel/", ""},
      {"id 0 dropped", Msg(0, "state"), "vornak://ostrel/", ""},
      {"negative id dropped", Msg(-3, "state"), "vornak://ostrel/", ""},
      {"fractional id dropped", R"({"id":1.5,"method":"state"})", "vornak://ostrel/", ""},
      {"malformed JSON dropped", "{\"id\":1,", "vornak://ostrel/", ""},
      {"not an object dropped", "[1]", "vornak://ostrel/", ""},
      {"other origin dropped", Msg(1, "state"), "https://vornak.app/", ""},
      {"other port dropped", Msg(1, "state"), "vornak://ostrel:8080/", ""},
      {"user info dropped", Msg(1, "state"), "vornak://evil@ostrel/", ""},
      {"unparsable source dropped", Msg(1, "state"), "not a url", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Page for each case, so the script count below belongs to this message alone.
    Page page;
    Bridge bridge(page.Config(), page.tasks);
    bridge.HandleMessage(c.text, c.url);
    // Without the wait, an empty list would prove nothing, since a reply could still be on its
    // way.
    bridge.WaitIdle();
    if (c.want.empty()) {
      EXPECT_TRUE(page.scripts.empty());
    } else {
      ASSERT_EQ(page.scripts.size(), 1u);
      EXPECT_EQ(page.scripts[0], c.want);
    }
  }
}

// Requests marked in order run one at a time in the order the page sent them, however many
// arrive at once; the others are not held up by them. A request that arrives once the program
// is closing is answered at once.
TEST(Bridge, InOrderRequestsAndClosing) {
  Page page;
  std::mutex mu;
  std::vector<int64_t> order;
  // Both are guarded by mu: `running` counts the settings requests inside the dispatcher now, and
  // `most` keeps the highest count seen.
  int running = 0, most = 0;
  BridgeConfig config =
      page.Config([&](const std::string& method, const json& params, Trust) -> DispatchResult {
        // The other requests skip the bookkeeping, as they may overlap freely.
        if (method != "settings") return std::optional<json>(true);
        {
          std::lock_guard lock(mu);
          most = std::max(most, ++running);
        }
        // Slept without the lock. If it were held, a second request would wait at the mutex and an
        // overlap would go uncounted.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // widens any overlap
        std::lock_guard lock(mu);
        order.push_back(GetInt(params, "n"));
        --running;
        return std::optional<json>(true);
      });
  config.in_order = {"settings"};
  Bridge bridge(std::move(config), page.tasks);
  constexpr int kChanges = 40;
  // Each round mixes an ordered request (ids 1 to 40) with a free one (ids 1001 to 1040), so the
  // queue fills while other tasks compete for threads.
  for (int i = 1; i <= kChanges; ++i) {
    bridge.HandleMessage(Msg(i, "settings", Sprintf("{\"n\":%d}", i)), "vornak://ostrel/");
    bridge.HandleMessage(Msg(1000 + i, "state"), "vornak://ostrel/");
  }
  bridge.WaitIdle();
  ASSERT_EQ(order.size(), size_t(kChanges));
  // The n values must come out as 1, 2, 3 and so on, as they were sent; order[0] is 1.
  for (int i = 0; i < kChanges; ++i) EXPECT_EQ(order[i], i + 1);
  EXPECT_EQ(most, 1);
  // 40 settings and 40 state requests make 80 replies, so neither path lost or doubled one.
  EXPECT_EQ(page.scripts.size(), size_t(2 * kChanges));

  // From here on the runner takes no tasks. HandleMessage then answers on this thread, which is
  // why the scripts are read below without waiting.
  page.tasks.Drain();
  page.scripts.clear();
  // The two messages take different paths to the same refusal: "state" fails in the runner's Post,
  // "settings" inside PostInOrder, which must also empty its queue.
  bridge.HandleMessage(Msg(7, "state"), "vornak://ostrel/");
  bridge.HandleMessage(Msg(8, "settings", "{}"), "vornak://ostrel/");
  EXPECT_EQ(
      page.scripts,
      (std::vector<std::string>{
          R"(window.vornakOstrel&&window.vornakOstrel._reply({"id":7,"ok":false,"error":"Ostrel is closing"}))",
          R"(window.vornakOstrel&&window.vornakOstrel._reply({"id":8,"ok":false,"error":"Ostrel is closing"}))"}));
}

// The injected script fills in {} when a call has no params, so null arises only from a message
// posted in another way. A dispatcher has to cope with it; unknown members such as "extra" are
// ignored.
TEST(Bridge, MissingParamsReachDispatcherAsNull) {
  Page page;
  Bridge bridge(page.Config(), page.tasks);
  bridge.HandleMessage(R"({"id":1,"method":"state","extra":true})", "vornak://ostrel/");
  bridge.WaitIdle();
  ASSERT_EQ(page.seen_params.size(), 1u);
  EXPECT_TRUE(page.seen_params[0].is_null());
}

// The exception must not escape from the task: its what() text comes back to the page as an
// ordinary error, behind the program's name.
TEST(Bridge, DispatcherFaultIsAnswered) {
  Page page;
  Bridge bridge(page.Config([](const std::string&, const json&, Trust) -> DispatchResult {
    throw std::runtime_error("index out of range");
  }),
                page.tasks);
  bridge.HandleMessage(Msg(9, "state"), "vornak://ostrel/");
  bridge.WaitIdle();
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(
      page.scripts[0],
      R"(window.vornakOstrel&&window.vornakOstrel._reply({"id":9,"ok":false,"error":"Ostrel hit a problem: index out of range"}))");
}

TEST(Bridge, OneReplyPerMessageUnderConcurrency) {
  Page page;
  Bridge bridge(page.Config([](const std::string&, const json& p, Trust) -> DispatchResult {
    // Delays run from 0 to 600 microseconds: n = 6 waits 600 and n = 7 waits 0, so replies can
    // overtake each other.
    std::this_thread::sleep_for(std::chrono::microseconds(GetInt(p, "n") % 7 * 100));
    // Echoing the params puts the request's own number in the result, so a reply sent under the
    // wrong id shows up.
    return std::optional<json>(p);
  }),
                page.tasks);
  for (int i = 1; i <= 300; ++i)
    bridge.HandleMessage(Msg(i, "echo", Sprintf("{\"n\":%d}", i)), "vornak://ostrel/");
  bridge.WaitIdle();
  ASSERT_EQ(page.scripts.size(), 300u);
  std::set<int64_t> ids;
  for (const auto& s : page.scripts) {
    // Cuts the JSON argument out of the call: everything after the first parenthesis, less the
    // closing one at the end.
    auto body = s.substr(s.find('(') + 1);
    body.pop_back();
    auto r = ParseJSON(body);
    ASSERT_TRUE(r);
    EXPECT_EQ(GetInt((*r)["result"], "n"), GetInt(*r, "id"));
    ids.insert(GetInt(*r, "id"));
  }
  // With 300 scripts and 300 distinct ids, no request was answered twice and none was missed.
  EXPECT_EQ(ids.size(), 300u);
}

// Events go out whole; bad bytes in their data or name as U+FFFD. Only data that could not be
// encoded at all is not sent.
TEST(Bridge, EventsAndUnencodableData) {
  Page page;
  Bridge bridge(page.Config(), page.tasks);
  // Emit runs the eval callback on the calling thread, so the scripts are complete and in order
  // without a wait.
  bridge.Emit("toast", json{{"kind", "ok"}, {"text", "Done"}});
  // 0xc3 starts a two-byte UTF-8 sequence whose second byte is missing.
  bridge.Emit("state", json(std::string("\xc3")));
  bridge.Emit("state", EncodedJSON{std::string(R"({"items":[]})")});
  // This one must leave no trace: five events are emitted and four scripts are expected.
  bridge.Emit("state", EncodedJSON{Fail("not valid UTF-8")});
  bridge.Emit("\xc3", json(1));
  const std::string event = "window.vornakOstrel&&window.vornakOstrel._event(";
  EXPECT_EQ(page.scripts, (std::vector<std::string>{
                              event + R"({"event":"toast","data":{"kind":"ok","text":"Done"}}))",
                              event + "{\"event\":\"state\",\"data\":\"\xEF\xBF\xBD\"})",
                              event + R"({"event":"state","data":{"items":[]}}))",
                              event + "{\"event\":\"\xEF\xBF\xBD\",\"data\":1})",
                          }));
}

// Cancelling and opening outside are separate decisions. The http and javascript URLs are
// cancelled but never reach open_external, which the list of opened URLs below confirms.
TEST(Bridge, NavigationPolicy) {
  Page page;
  auto config = page.Config();
  // Makes a plain http origin count as the app's own, so its page may load in the window.
  config.dev_trust = "http://127.0.0.1:5000";
  Bridge bridge(config, page.tasks);
  const struct {
    const char* url;
    bool cancel;
  } cases[] = {
      {"vornak://ostrel/index.html", false},
      {"about:blank", false},
      {"http://127.0.0.1:5000/index.html", false},
      {"http://example.com/", true},
      {"https://vornak.app/help", true},
      {"mailto:help@vornak.app", true},
      {"javascript:alert(1)", true},
      {"file:///media/Card%20A", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(bridge.Navigation(c.url, true), c.cancel);
  }
  // A new window is never allowed, but its URL is routed by the same rules: https is opened
  // outside, ftp is ignored.
  bridge.NewWindow("https://vornak.app/pricing");
  bridge.NewWindow("ftp://x/y");
  EXPECT_EQ(page.opened, (std::vector<std::string>{"https://vornak.app/help", "mailto:help@vornak.app",
                                                   "https://vornak.app/pricing"}));
  // The drop runs as a task on another thread, so the test waits for it, for at most five seconds.
  // On a timeout the list is still empty and the comparison fails. The lock stays held while the
  // list is read.
  std::unique_lock lock(page.mu);
  page.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !page.dropped.empty(); });
  // The path arrives decoded: %20 in the file URL has become a space.
  EXPECT_EQ(page.dropped, std::vector<std::string>{"/media/Card A"});
}

// Runs a Node check script on the bridge's injected script; its output when it fails.
void CheckScriptInNode(const Bridge& bridge, const std::string& check) {
  TestDir scripts("bridge-script");
  std::string script_path = (scripts / (check + ".js")).string();
  // The temporary stream is closed at the end of this statement, so the whole script is on disk
  // before Node starts.
  std::ofstream(script_path) << bridge.InitScript();
  // Error output is merged into the pipe, so a failing check shows its messages in the test log.
  std::string cmd = std::string("node ") + VORNAK_SOURCE_DIR + "/core/bridge/testdata/" + check + " " +
                    script_path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Called once the output has been read to its end; it waits for Node and returns its exit
  // status.
  int status = pclose(p);
  EXPECT_EQ(status, 0) << out;
  // A zero status alone is not enough: a check script that ended early without running its checks
  // would give that too.
  EXPECT_NE(out.find("all checks passed"), std::string::npos) << out;
}

// The injected script, run by Node against a fake WebView2 channel.
TEST(Bridge, InjectedScriptInJavaScript) {
  Page page;
  auto config = page.Config();
  // The default transport is the WebKit one, whose posts the fake channel would not see.
  config.transport = kWebView2Transport;
  config.dev_trust = "http://127.0.0.1:5000";
  Bridge bridge(config, page.tasks);
  CheckScriptInNode(bridge, "init_script_check.mjs");
}

// The desktop program's bridge: the service's own pages get trust "site" and a few requests.
BridgeConfig DesktopConfig(Page& page) {
  // Replaces the default dispatcher, so seen_params here holds the method and trust of each
  // dispatched request instead of its params.
  auto c = page.Config([&page](const std::string& method, const json&, Trust trust) -> DispatchResult {
    std::lock_guard lock(page.mu);
    page.seen_params.push_back(json{{"method", method}, {"trust", int(trust)}});
    return std::optional<json>(true);
  });
  c.object_name = "vornakDesktop";
  c.program_name = "Vornak for Windows";
  c.app_origin = "vornak://desktop";
  c.transport = kWebView2Transport;
  c.site = SiteAccess{siteOrigins("https://vornak.app"),
                      {"hello", "render", "chooseLut", "openApp", "openOstrel", "jobs"},
                      "3.0.0"};
  return c;
}

TEST(DesktopBridge, SiteOrigins) {
  const struct {
    const char* site;
    std::vector<std::string> want;
  } cases[] = {
      {"https://vornak.app", {"https://vornak.app", "https://www.vornak.app"}},
      {"https://www.vornak.app", {"https://www.vornak.app", "https://vornak.app"}},
      {"https://WWW.Vornak.App", {"https://www.vornak.app", "https://vornak.app"}},
      {"https://eu.vornak.app", {"https://eu.vornak.app"}},
      {"http://127.0.0.1:8765", {"http://127.0.0.1:8765"}},
      {"https://vornak.app:8443", {"https://vornak.app:8443", "https://www.vornak.app:8443"}},
      {"not a url", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    EXPECT_EQ(siteOrigins(c.site), c.want);
  }
}

// TrustOf is the one gate for messages and navigation, so the near misses matter most here: a
// different scheme, port or subdomain must give kNone, as must the trusted host appearing as user
// information or as a prefix.
TEST(DesktopBridge, TrustOf) {
  Page page;
  Bridge bridge(DesktopConfig(page), page.tasks);
  const struct {
    const char* url;
    Trust want;
  } cases[] = {
      {"vornak://desktop/index.html#home", Trust::kApp},
      {"VORNAK://DESKTOP/index.html", Trust::kApp},
      {"https://vornak.app/student/dashboard.php", Trust::kSite},
      {"https://www.vornak.app/", Trust::kSite},
      {"https://VORNAK.app/x", Trust::kSite},
      {"http://vornak.app/", Trust::kNone},                // plain http is another origin
      {"https://vornak.app:444/", Trust::kNone},           // another port
      {"https://user@vornak.app/", Trust::kNone},          // user information
      {"https://vornak.app@evil.example/", Trust::kNone},  // the site as user information
      {"https://vornak.app.evil.example/", Trust::kNone},  // look-alike host
      {"https://evilvornak.app/", Trust::kNone},           // look-alike domain
      {"vornak://desktop@evil.example/", Trust::kNone},    // the app host as user information
      {"https://eu.vornak.app/", Trust::kNone},            // a subdomain not configured
      {"about:blank", Trust::kNone},
      {"", Trust::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(bridge.TrustOf(c.url), c.want);
  }
}

TEST(DesktopBridge, SitePagesMayMakeOnlyTheAllowedRequests) {
  const std::string reply = "window.vornakDesktop&&window.vornakDesktop._reply(";
  // Continues after the id, so a case writes only {"id":3 in front of it.
  const std::string refused =
      R"(,"ok":false,"error":"Vornak for Windows does not allow that from this page"}))";
  const struct {
    const char* name;
    std::string text, url, want;  // want: the exact script, or "" for no reply
    // Otherwise the number of the Trust value: 1 for a site page, 2 for the app.
    int dispatched_trust;         // -1: not dispatched
  } cases[] = {
      {"render from a site page", Msg(1, "render"), "https://vornak.app/cut.php",
       reply + R"({"id":1,"ok":true,"result":true}))", 1},
      {"hello from a site page", Msg(2, "hello"), "https://www.vornak.app/",
       reply + R"({"id":2,"ok":true,"result":true}))", 1},
      {"signIn from a site page", Msg(3, "signIn"), "https://vornak.app/", reply + R"({"id":3)" + refused,
       -1},
      {"cuts from a site page", Msg(4, "cuts"), "https://vornak.app/", reply + R"({"id":4)" + refused, -1},
      {"method case matters", Msg(5, "Render"), "https://vornak.app/", reply + R"({"id":5)" + refused, -1},
      {"signIn from the app", Msg(6, "signIn"), "vornak://desktop/index.html",
       reply + R"({"id":6,"ok":true,"result":true}))", 2},
      {"empty method dropped", Msg(7, ""), "vornak://desktop/", "", -1},
      {"missing method dropped", R"({"id":8})", "https://vornak.app/", "", -1},
      {"method not a string dropped", R"({"id":9,"method":7})", "https://vornak.app/", "", -1},
      {"other site dropped", Msg(10, "render"), "https://vornak.app.evil.example/", "", -1},
      {"oversized from a site page dropped",
       Msg(11, "render", "\"" + std::string(Bridge::kMaxMessage, 'x') + "\""), "https://vornak.app/", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    Bridge bridge(DesktopConfig(page), page.tasks);
    bridge.HandleMessage(c.text, c.url);
    bridge.WaitIdle();
    if (c.want.empty()) {
      EXPECT_TRUE(page.scripts.empty());
    } else {
      ASSERT_EQ(page.scripts.size(), 1u);
      EXPECT_EQ(page.scripts[0], c.want);
    }
    // The reply alone would not show whether a refused request had been carried out; an empty list
    // shows that the dispatcher never saw it.
    if (c.dispatched_trust < 0) {
      EXPECT_TRUE(page.seen_params.empty());
    } else {
      ASSERT_EQ(page.seen_params.size(), 1u);
      EXPECT_EQ(GetInt(page.seen_params[0], "trust"), c.dispatched_trust);
    }
  }
}

TEST(DesktopBridge, DispatcherFaultNamesTheProgram) {
  Page page;
  auto config = DesktopConfig(page);
  // Set after DesktopConfig, so the rest of the desktop setup stays in force.
  config.dispatch = [](const std::string&, const json&, Trust) -> DispatchResult {
    throw std::runtime_error("bad job");
  };
  Bridge bridge(config, page.tasks);
  // "jobs" is on the allowed list, so a site page's message gets past the check and reaches the
  // throwing dispatcher.
  bridge.HandleMessage(Msg(3, "jobs"), "https://vornak.app/");
  bridge.WaitIdle();
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(
      page.scripts[0],
      R"(window.vornakDesktop&&window.vornakDesktop._reply({"id":3,"ok":false,"error":"Vornak for Windows hit a problem: bad job"}))");
}

TEST(DesktopBridge, InjectedScriptInJavaScript) {
  Page page;
  Bridge bridge(DesktopConfig(page), page.tasks);
  // DesktopConfig already selects the WebView2 transport that the check script fakes.
  CheckScriptInNode(bridge, "desktop_script_check.mjs");
}

}  // namespace
}  // namespace vornak
