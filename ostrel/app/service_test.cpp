// The controller on the real client: sign-in through the stand-in's page, the saved session,
// productions and folders, sign-out, and the clip pipeline it starts and pauses.
#include "ostrel/app/service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "core/bridge/windowless_host.h"
#include "core/media/testclips.h"
#include "core/queue/processor.h"
#include "core/session/session.h"
#include "core/testing/devservice.h"
#include "ostrel/app/app.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// A window whose browser is the scripted one: it allows the sign-in as the seeded editor.
class BrowserHost : public WindowlessHost {
 public:
  // Destroying a std::thread that is still joinable ends the process, so each browser thread is
  // joined first.
  ~BrowserHost() override {
    for (auto& t : browsers) t.join();
  }
  Status OpenExternal(const std::string& address) override {
    // The browser runs on its own thread so that this call returns at once. The address is
    // captured by copy, because the caller's string may be gone before the thread reads it.
    browsers.emplace_back([address] { (void)ScriptedBrowser(address, "editor@example.com", "allow"); });
    return {};
  }
  Status OpenPath(const std::string&) override { return {}; }
  std::vector<std::thread> browsers;
};

class OstrelServiceTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so the tests can use svc without
  // checking it; TearDown still runs.
  void SetUp() override {
    auto s = DevService::Start();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(*s);
    // The per-user key lives under this base folder, so pointing it into the test's folder keeps
    // the user's own key out of the test.
    setenv("XDG_DATA_HOME", (dir / "user").c_str(), 1);  // the session key
    setenv("VORNAK_DESKTOP_DEV", "1", 1);
    // The added slash tests normalising: SignInSessionAndSignOut expects Site() to equal URL()
    // without it.
    setenv("VORNAK_SITE", (svc->URL() + "/").c_str(), 1);
  }
  // The environment belongs to the whole process, so these values would otherwise reach the next
  // test.
  void TearDown() override {
    unsetenv("VORNAK_SITE");
    unsetenv("VORNAK_DESKTOP_DEV");
    unsetenv("XDG_DATA_HOME");
  }
  // The app is returned before Start, so a test can look at it first. No pipeline is set.
  std::unique_ptr<App> NewApp(std::shared_ptr<Host> host = nullptr) {
    AppOptions o;
    o.dir = dir;
    o.host = host;
    o.service = OpenOstrelService(dir);
    return std::make_unique<App>(std::move(o));
  }

  std::unique_ptr<DevService> svc;
  // Members are initialised in declaration order, and dir is read from folder_, so folder_ has to
  // come first.
  TestDir folder_{"ostrel-service"};
  fs::path dir = folder_.path();
};

TEST_F(OstrelServiceTest, SignInSessionAndSignOut) {
  // Shared by both runs below. Being declared first, it is destroyed after the second app.
  auto host = std::make_shared<BrowserHost>();
  {
    auto app = NewApp(host);
    EXPECT_EQ(app->Site(), svc->URL());
    EXPECT_FALSE(app->State()["signed_in"].get<bool>());
    app->signIn();
    // The sign-in runs as a background task, so the state is read only once that task has ended.
    app->WaitForTasks();
    json view = app->State();
    ASSERT_TRUE(view["signed_in"].get<bool>()) << view["notice"];
    EXPECT_EQ(view["user"]["name"], "Test Editor");
    EXPECT_EQ(view["user"]["email"], "editor@example.com");
    EXPECT_GE(view["productions"].size(), 2u);
    EXPECT_EQ(view["site"], svc->URL());
  }
  // The first app is destroyed by now, so the next one has only these files to resume from.
  EXPECT_TRUE(fs::exists(dir / "session.bin"));
  std::ifstream queue(dir / "queue.json");
  std::string queue_text((std::istreambuf_iterator<char>(queue)), {});
  EXPECT_NE(queue_text.find(svc->URL()), std::string::npos) << "the origin in use is kept in the queue file";

  // A restart resumes the saved session and loads the productions at start.
  auto app = NewApp(host);
  app->Start();
  app->WaitForTasks();
  json view = app->State();
  EXPECT_TRUE(view["signed_in"].get<bool>());
  EXPECT_GE(view["productions"].size(), 2u);
  EXPECT_EQ(view["notice"], "");
  ASSERT_EQ(svc->Calls("token")->size(), 1u) << "no second sign-in";

  app->signOut();
  EXPECT_FALSE(app->State()["signed_in"].get<bool>());
  EXPECT_FALSE(fs::exists(dir / "session.bin"));
  EXPECT_EQ(svc->Calls("revoke")->size(), 1u);
}

TEST_F(OstrelServiceTest, EndedSessionAtStart) {
  auto reply = svc->SignInAs();
  ASSERT_TRUE(reply);
  Tokens t = tokensFromResponse(*reply, std::nullopt);
  SaveSession(dir, t);
  // The expired access token makes the client refresh at start, and the 400 refuses that refresh.
  // The client then drops its tokens, and the service's token callback passes the empty value to
  // SaveSession, which is why the file is gone below.
  ASSERT_TRUE(svc->Faults({{"expire_access", true}, {"refuse_refresh", {{"status", 400}}}}));
  auto app = NewApp();
  app->Start();
  app->WaitForTasks();
  json view = app->State();
  EXPECT_FALSE(view["signed_in"].get<bool>());
  EXPECT_EQ(view["notice"], "Your Vornak sign-in has ended. Sign in again to carry on.");
  EXPECT_FALSE(fs::exists(dir / "session.bin")) << "the refused session is forgotten";
}

TEST_F(OstrelServiceTest, OriginRules) {
  // The variable comes before the queue's site setting, so it must be unset for the setting to
  // decide.
  unsetenv("VORNAK_SITE");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // OpenOstrelService reads it. The next write truncates it and starts afresh.
  std::ofstream(dir / "queue.json") << R"({"items":[],"settings":{"site":"https://evil.example"}})";
  EXPECT_EQ(OpenOstrelService(dir)->Site(), "https://vornak.app");
  std::ofstream(dir / "queue.json") << R"({"items":[],"settings":{"site":"https://eu.vornak.app"}})";
  EXPECT_EQ(OpenOstrelService(dir)->Site(), "https://eu.vornak.app");
  setenv("VORNAK_SITE", svc->URL().c_str(), 1);
  unsetenv("VORNAK_DESKTOP_DEV");
  EXPECT_EQ(OpenOstrelService(dir)->Site(), "https://eu.vornak.app")
      << "a development origin needs the switch";
}

TEST_F(OstrelServiceTest, TheControllerStartsAndPausesThePipeline) {
  auto reply = svc->SignInAs();
  ASSERT_TRUE(reply);
  SaveSession(dir, tokensFromResponse(*reply, std::nullopt));
  // Seeds the production and the proxy folder before the first start, so the test has no step for
  // choosing them.
  std::ofstream(dir / "queue.json") << json{
      {"items", nullptr}, {"settings", {{"production_id", 101}, {"proxy_dir", (dir / "proxies").string()}}}};
  const fs::path card = dir / "A001";
  fs::create_directories(card);
  // Big enough (64 KiB) to count as footage.
  testclips::ClipOptions footage;
  footage.Grain = 60;
  footage.CRF = 12;
  ASSERT_TRUE(testclips::MakeClip(card / "C0001.MOV", footage));
  ProcessorOptions fast;
  // Keeps the waits after a clip's error down to milliseconds.
  fast.retry_unit = std::chrono::milliseconds(10);
  // Each call is one run of the program over the same folder. The processor uses the service's own
  // client, so uploads and controller share one set of tokens. It is returned beside the app so
  // that the test can wait for the pipeline itself.
  auto open = [&] {
    AppOptions o;
    o.dir = dir;
    auto service = OpenOstrelService(dir);
    auto proc = std::make_shared<Processor>(service->client(), testclips::TestTools(), dir, fast);
    o.service = service;
    o.pipeline = proc;
    auto app = std::make_unique<App>(std::move(o));
    app->Start();
    app->WaitForTasks();
    return std::make_pair(std::move(app), proc);
  };
  // Adding takes two steps: prepareAdd returns a token that confirmAdd needs. A failed assertion
  // leaves only this lambda, not the test. The same card is added twice below, and the final count
  // of 2 shows that C0001 is not queued again.
  auto add = [&](App& app) {
    auto pending = app.prepareAdd({card.string()});
    ASSERT_TRUE(pending) << pending.error().Message();
    ASSERT_TRUE(app.confirmAdd(pending->Token, "A001"));
  };

  {
    auto [app, proc] = open();
    add(*app);  // starts the pipeline
    proc->Wait();
    json view = app->State();
    EXPECT_FALSE(view["running"].get<bool>());
    ASSERT_EQ(view["items"].size(), 1u);
    EXPECT_EQ(view["items"][0]["state"], "done");
    EXPECT_EQ(view["items"][0]["status"], "In Vornak");
    EXPECT_TRUE(view["items"][0]["has_proxy"].get<bool>()) << "kept in the chosen proxy folder";

    // Closing the window while a clip uploads pauses it.
    ASSERT_TRUE(testclips::MakeClip(card / "C0002.MOV", footage));
    // Holds the upload for 30 s, so that Close comes while it is still in flight.
    ASSERT_TRUE(svc->Faults({{"upload", {{"delay_ms", 30000}}}}));
    // Until the second clip's held PATCH has arrived (the first clip's calls are there already).
    auto patches = [&] {
      size_t n = 0;
      auto calls = svc->CallsTo("/uploads/");
      if (calls)
        for (const json& c : *calls) n += GetString(c, "method") == "PATCH";
      return n;
    };
    const size_t before = patches();
    add(*app);
    // Gives up after about 10 s (1000 waits of 10 ms), well within the 30 s hold.
    for (int i = 0; i < 1000 && patches() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(patches(), before) << "the second clip never reached its upload";
    app->Close();
    proc->Wait();
    // The queue labels the clip as paused, while the page's view reports the same clip as waiting.
    EXPECT_EQ(app->queue().Snapshot()[1].Status.Label(), "Paused");
    EXPECT_EQ(app->State()["items"][1]["state"], "waiting");
  }
  // Without this the resumed upload would meet the same 30 s delay.
  ASSERT_TRUE(svc->Faults({{"clear", true}}));
  auto [app, proc] = open();  // the next start resumes the unfinished clip
  proc->Wait();
  auto items = app->queue().Snapshot();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].Stage, StageKind::kDone) << items[1].Error;
}

}  // namespace
}  // namespace vornak
