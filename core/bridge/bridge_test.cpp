#include "core/bridge/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

#include "core/base/text.h"

namespace vornak {
namespace {

constexpr const char* kApp = "vornak://ostrel";

// Collects the scripts the bridge asks the window to run.
struct Page {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> scripts;
  std::vector<json> seen_params;
  std::vector<std::string> opened, dropped;
  TaskRunner tasks;  // drained by the bridge as it goes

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
      if (method == "bad") return std::optional<json>(json(std::string("\xff")));
      if (method == "badError") return Fail("no card \xff");
      if (method == "encoded")
        return std::optional<Answer>(EncodedJSON{std::string(R"({"items":[1,"\u00e9"]})")});
      if (method == "badEncoded") return std::optional<Answer>(EncodedJSON{Fail("not valid UTF-8")});
      return Fail("unknown request " + Quote(method));
    };
    c.eval = [this](const std::string& s) {
      std::lock_guard lock(mu);
      scripts.push_back(s);
      cv.notify_all();
    };
    c.open_external = [this](const std::string& u) { opened.push_back(u); };
    c.dropped = [this](const std::string& p) {
      std::lock_guard lock(mu);
      dropped.push_back(p);
      cv.notify_all();
    };
    return c;
  }
};

std::string Msg(int64_t id, const std::string& method, const std::string& params = "{}") {
  return Sprintf("{\"id\":%lld,\"method\":\"%s\",\"params\":%s}", static_cast<long long>(id), method.c_str(),
                 params.c_str());
}

TEST(Bridge, MessageTable) {
  std::string exact = Msg(1, "state", "{\"pad\":\"\"}");
  exact.insert(exact.size() - 3, std::string(Bridge::kMaxMessage - exact.size(), 'x'));
  ASSERT_EQ(exact.size(), Bridge::kMaxMessage);
  std::string over = exact;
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
      {"unencodable result", Msg(6, "bad"), "vornak://ostrel/",
       reply + R"({"id":6,"ok":false,"error":"The reply could not be sent."}))"},
      {"unencodable error", Msg(6, "badError"), "vornak://ostrel/",
       reply + R"({"id":6,"ok":false,"error":"The reply could not be sent."}))"},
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
    Page page;
    Bridge bridge(page.Config(), page.tasks);
    bridge.HandleMessage(c.text, c.url);
    bridge.WaitIdle();
    if (c.want.empty()) {
      EXPECT_TRUE(page.scripts.empty());
    } else {
      ASSERT_EQ(page.scripts.size(), 1u);
      EXPECT_EQ(page.scripts[0], c.want);
    }
  }
}

TEST(Bridge, MissingParamsReachDispatcherAsNull) {
  Page page;
  Bridge bridge(page.Config(), page.tasks);
  bridge.HandleMessage(R"({"id":1,"method":"state","extra":true})", "vornak://ostrel/");
  bridge.WaitIdle();
  ASSERT_EQ(page.seen_params.size(), 1u);
  EXPECT_TRUE(page.seen_params[0].is_null());
}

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
    std::this_thread::sleep_for(std::chrono::microseconds(GetInt(p, "n") % 7 * 100));
    return std::optional<json>(p);
  }),
                page.tasks);
  for (int i = 1; i <= 300; ++i)
    bridge.HandleMessage(Msg(i, "echo", Sprintf("{\"n\":%d}", i)), "vornak://ostrel/");
  bridge.WaitIdle();
  ASSERT_EQ(page.scripts.size(), 300u);
  std::set<int64_t> ids;
  for (const auto& s : page.scripts) {
    auto body = s.substr(s.find('(') + 1);
    body.pop_back();
    auto r = ParseJSON(body);
    ASSERT_TRUE(r);
    EXPECT_EQ(GetInt((*r)["result"], "n"), GetInt(*r, "id"));
    ids.insert(GetInt(*r, "id"));
  }
  EXPECT_EQ(ids.size(), 300u);
}

TEST(Bridge, EventsAndUnencodableData) {
  Page page;
  Bridge bridge(page.Config(), page.tasks);
  bridge.Emit("toast", json{{"kind", "ok"}, {"text", "Done"}});
  bridge.Emit("state", json(std::string("\xc3")));
  bridge.Emit("state", EncodedJSON{std::string(R"({"items":[]})")});
  bridge.Emit("state", EncodedJSON{Fail("not valid UTF-8")});
  bridge.Emit("\xc3", json(1));
  ASSERT_EQ(page.scripts.size(), 2u);
  EXPECT_EQ(
      page.scripts[0],
      R"(window.vornakOstrel&&window.vornakOstrel._event({"event":"toast","data":{"kind":"ok","text":"Done"}}))");
  EXPECT_EQ(page.scripts[1],
            R"(window.vornakOstrel&&window.vornakOstrel._event({"event":"state","data":{"items":[]}}))");
}

TEST(Bridge, NavigationPolicy) {
  Page page;
  auto config = page.Config();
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
  bridge.NewWindow("https://vornak.app/pricing");
  bridge.NewWindow("ftp://x/y");
  EXPECT_EQ(page.opened, (std::vector<std::string>{"https://vornak.app/help", "mailto:help@vornak.app",
                                                   "https://vornak.app/pricing"}));
  std::unique_lock lock(page.mu);
  page.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !page.dropped.empty(); });
  EXPECT_EQ(page.dropped, std::vector<std::string>{"/media/Card A"});
}

// The injected script, run by Node against a fake WebView2 channel.
TEST(Bridge, InjectedScriptInJavaScript) {
  Page page;
  auto config = page.Config();
  config.transport = kWebView2Transport;
  config.dev_trust = "http://127.0.0.1:5000";
  Bridge bridge(config, page.tasks);
  std::string script_path = testing::TempDir() + "/init_script.js";
  std::ofstream(script_path) << bridge.InitScript();
  std::string cmd = std::string("node ") + VORNAK_SOURCE_DIR +
                    "/core/bridge/testdata/init_script_check.mjs " + script_path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("all checks passed"), std::string::npos) << out;
}

}  // namespace
}  // namespace vornak
