/*
 * Runs the Cut Room requests against a DevService and checks the decoded replies, the choice of
 * download and the waiting. The fixture signs in a client, registers one clip and builds a cut
 * from it, and its tests work with the ids the service gave back. Faults set on the service shape
 * its answers, while a PollClock whose sleep only advances a variable lets fifteen minutes pass
 * without waiting. The link cases at the end call serviceLink directly and need no service.
 */
#include "core/api/cut_room.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/api/download.h"
#include "core/api/identity.h"
#include "core/media/testclips.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class CutRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClientIdentity(OstrelIdentity());
    auto s = StartSignedInTrustingStorage();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use `svc` and
    // `client` without checking them.
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(s->service);
    client = std::move(s->client);
    auto media = svc->Control("/__test/media", {{"prod_id", 101},
                                                {"size", 5000},
                                                {"name", "A001C003"},
                                                {"card", "A001"},
                                                {"original_filename", "C0003.MXF"},
                                                {"original_size", 123456},
                                                {"proxy_file", "C0003.mp4"}});
    ASSERT_TRUE(media) << media.error().Message();
    // The service assigns this id, and the cut's item below refers to it, so the clip has to be
    // registered before the cut is made.
    version = GetInt(*media, "version_id");
    json item = {{"type", "video"}, {"track", "V1"},         {"start", 0},    {"in", 0},
                 {"out", 1},        {"version_id", version}, {"sound", true}, {"enabled", true}};
    auto made = svc->Control("/__test/cuts", {{"prod_id", 101}, {"title", "Reel 2"}, {"items", {item}}});
    ASSERT_TRUE(made) << made.error().Message();
    cut = GetInt(*made, "project_id");
  }
  // GoogleTest calls this even after a failed ASSERT, so the storage trust from SetUp is withdrawn
  // either way.
  void TearDown() override { UntrustStorage(); }

  // Members are destroyed in reverse order, so the client goes before the service it talks to.
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  int64_t version = 0, cut = 0;
  testclips::TempDir dir{"cut-room"};
};

TEST_F(CutRoomTest, ListGetModelAndMirror) {
  const Context ctx = Context::Background();
  auto cuts = ListCuts(ctx, *client, 101);
  ASSERT_TRUE(cuts) << cuts.error().Message();
  ASSERT_EQ(cuts->size(), 3u);  // two seeded cuts and the new one
  EXPECT_EQ(cuts->back().ID, cut);
  EXPECT_EQ(cuts->back().Title, "Reel 2");

  auto project = GetCut(ctx, *client, 101, cut);
  ASSERT_TRUE(project) << project.error().Message();
  EXPECT_EQ(GetString(*project, "title"), "Reel 2");
  EXPECT_EQ(GetString(*project, "updated_at"), cuts->back().UpdatedAt);

  auto model = CutRenderModel(ctx, *client, 101, cut);
  ASSERT_TRUE(model) << model.error().Message();
  EXPECT_EQ(GetString(*model, "production"), "The Long Shore");
  ASSERT_EQ((*model)["assets"].size(), 1u);
  const json& asset = (*model)["assets"][0];
  EXPECT_EQ(asset["version_id"], version);
  EXPECT_EQ(asset["card"], "A001");
  EXPECT_EQ(asset["original_filename"], "C0003.MXF");
  EXPECT_EQ(asset["original_size"], 123456);
  EXPECT_EQ(asset["proxy_file"], "C0003.mp4");

  // No cut has this id. cutRoomGet hands the Client's error on as it is, so the 404 must still be
  // readable as an APIError.
  auto missing = GetCut(ctx, *client, 101, 999999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(As<APIError>(missing.error())->Status, 404);

  auto files = MirrorList(ctx, *client, 101);
  ASSERT_TRUE(files) << files.error().Message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].FileName, "C0003.mp4");
  EXPECT_EQ((*files)[0].OriginalSize, 123456);
  auto link = MirrorURL(ctx, *client, 101, version);
  ASSERT_TRUE(link) << link.error().Message();
  // MirrorURL also succeeds for a file that is not ready, so the status is checked before the link
  // is used.
  EXPECT_EQ(link->Status, MediaStatusKind::kReady);
  auto got = client->downloadPublic(ctx, link->URL, dir / "m.mp4");
  ASSERT_TRUE(got) << got.error().Message();
  // The size registered for the clip in SetUp.
  EXPECT_EQ(*got, 5000);
}

TEST_F(CutRoomTest, FetchCutProxy) {
  const json media = {{"path", "/api/prod_cut_room.php"}, {"action", "media"}};
  // Builds a fault that answers a "media" request with the given `file`. The rows count on it
  // holding for one poll: the 250 percent row expects a single percentage and then a saved proxy.
  auto reply = [&](json file) {
    json r = media;
    r["status"] = 200;
    r["body"] = {{"ok", true}, {"file", file}};
    return json{{"fail", r}};
  };
  // Each row pairs faults with the expected outcome. With "preparing" at 3 and a step of 12.5,
  // three polls report 0, 12.5 and 25, and the fourth finds the clip ready.
  const struct {
    const char* name;
    json faults;
    std::string wantError;  // empty: the proxy is saved
    std::vector<double> wantPercents;
  } cases[] = {
      {"service link", {{"cut_room", {{"media_link", "service"}}}}, "", {}},
      {"storage address", {{"cut_room", {{"media_link", "storage"}}}}, "", {}},
      {"preparing, then ready",
       {{"cut_room", {{"preparing", 3}, {"percent_step", 12.5}}}},
       "",
       {0, 12.5, 25}},
      {"a percentage past 100 is shown as 100",
       reply({{"status", "preparing"}, {"percent", 250}}),
       "",
       {100}},
      {"a percentage below 0 is shown as 0", reply({{"status", "preparing"}, {"percent", -5}}), "", {0}},
      {"preparing failed",
       reply({{"status", "error"}}),
       "Vornak could not prepare this clip for download",
       {}},
      {"no link", reply({{"status", "ready"}, {"url", ""}}), "Vornak did not return a download link", {}},
      {"a service subdomain's other path",
       {{"cut_room", {{"media_url", "https://cdn.vornak.app/files/C0003.mp4"}}}},
       "Vornak returned an unexpected download link",
       {}},
      {"a plain http address elsewhere",
       {{"cut_room", {{"media_url", "http://files.example.com/C0003.mp4"}}}},
       "Vornak returned an unusable download link",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json faults = c.faults;
    // All rows use the same service, so each asks it to clear what the row before had set.
    faults["clear"] = true;
    ASSERT_TRUE(svc->Faults(faults));
    const fs::path dest = dir / "proxies" / "C0003.mp4";
    // The rows also share `dest`: a file left by an earlier row would break the check that a
    // failed row saves nothing, or hide that a successful row did not save.
    fs::remove(dest);
    std::vector<double> percents;
    Clock::time_point now{};
    int sleeps = 0;
    // Time moves only inside the sleep function, so the deadline stays out of reach in these rows.
    PollClock clock{[&] { return now; },
                    [&](const Context&, Clock::duration d) {
                      EXPECT_EQ(d, std::chrono::seconds(5));
                      now += d;
                      ++sleeps;
                      return true;
                    }};
    auto got = FetchCutProxy(
        Context::Background(), *client, 101, cut, version, dest, [&](double p) { percents.push_back(p); },
        clock);
    EXPECT_EQ(percents, c.wantPercents);
    // FetchCutProxy waits once after each percentage it reports, and the reply that ends the loop
    // brings neither.
    EXPECT_EQ(sleeps, int(c.wantPercents.size()));
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(fs::file_size(dest), 5000u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.wantError);
      EXPECT_FALSE(fs::exists(dest));
    }
  }
}

TEST_F(CutRoomTest, FetchCutProxyGivesUpAfterFifteenMinutes) {
  // Far more "preparing" answers than fit into the limit, so only the deadline can end the loop.
  ASSERT_TRUE(svc->Faults({{"cut_room", {{"preparing", 100000}, {"percent_step", 0.5}}}}));
  Clock::time_point now{};
  int polls = 0;
  PollClock clock{[&] { return now; },
                  [&](const Context&, Clock::duration d) {
                    now += d;
                    return true;
                  }};
  auto got = FetchCutProxy(
      Context::Background(), *client, 101, cut, version, dir / "p.mp4", [&](double) { ++polls; }, clock);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrStillPreparing));
  // Every 5 seconds for 15 minutes: the answers at 0 s … 900 s, then one past the deadline.
  EXPECT_EQ(polls, 181);
  // 181 waits of 5 seconds make 905. The request sent then finds the deadline passed and fails
  // before reporting a percentage, so `polls` does not include it.
  EXPECT_EQ(now, Clock::time_point{} + std::chrono::seconds(905));
}

TEST_F(CutRoomTest, FetchCutProxyStopsWaitingWhenCancelled) {
  ASSERT_TRUE(svc->Faults({{"cut_room", {{"preparing", 100}}}}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The callback cancels just before the wait. No clock is given, so this exercises the real
  // Context::Sleep, which must return false for the loop to stop.
  auto got = FetchCutProxy(ctx, *client, 101, cut, version, dir / "p.mp4", [&](double) { cancel(); });
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsCancellation(got.error())) << got.error().Message();
}

TEST(ServiceLink, Cases) {
  const struct {
    std::string url;
    bool want;
  } cases[] = {
      {"https://vornak.app/api/prod_cut_room.php?x=1", true},
      {"https://cdn.vornak.app/a.mp4", true},
      {"https://evilvornak.app/a.mp4", false},
      {"https://vornak.app.example.com/a.mp4", false},
      {"http://127.0.0.1:4000/api/prod_cut_room.php", true},
      {"http://127.0.0.1:4000x/api", false},
      {"https://storage.example.com/a.mp4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(serviceLink(c.url, "http://127.0.0.1:4000"), c.want);
  }
}

}  // namespace
}  // namespace vornak
