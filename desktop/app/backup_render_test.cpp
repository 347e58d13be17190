// The backup's promise end to end: clips uploaded by the proxy pipeline, a cut made of them on
// the service, a backup with footage, then the service gone and the camera originals with it —
// and the cut still renders, from the backup alone, frame for frame.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/api/identity.h"
#include "core/files/discover.h"
#include "core/media/testclips.h"
#include "core/queue/processor.h"
#include "core/queue/queue.h"
#include "core/render/footage_testing.h"
#include "core/resolve/cut_render.h"
#include "core/session/session.h"
#include "core/testing/devservice.h"
#include "desktop/app/app.h"

namespace vornak::desktop {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using render::testing::ReadBands;
using render::testing::ValueOf;

TEST(BackupRender, ACutRendersOfflineFromItsBackupFrameByFrame) {
  setenv("VORNAK_DESKTOP_DEV", "1", 1);
  SetClientIdentity(OstrelIdentity());
  auto signedIn = StartSignedIn();
  ASSERT_TRUE(signedIn) << signedIn.error().Message();
  DevService& svc = *signedIn->service;
  testclips::TempDir tmp("backup-render");

  // Two camera clips whose frames carry their clip and frame numbers, through the pipeline.
  fs::path card = tmp / "A001";
  std::vector<Found> found;
  for (int clip : {1, 2}) {
    fs::path path = card / "CLIPS" / ("C000" + std::to_string(clip) + ".MOV");
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(render::testing::MakeIndexedClip(path, {.frames = 50, .clip = clip}));
    found.push_back({path.string(), card.string(), "CLIPS/" + path.filename().string()});
  }
  std::vector<int64_t> versions;
  {
    auto q = LoadQueue(tmp / "ostrel");
    ProcessorOptions fast;
    fast.retry_unit = 10ms;
    fast.imports_poll = 10ms;
    Processor p(*signedIn->client, testclips::TestTools(), tmp / "ostrel", fast);
    p.Attach(*q, [] {});
    ASSERT_EQ(q->AddTo(found, "A001", 101, "The Long Shore", 0, "").Added, 2);
    p.Start();
    p.Wait();
    for (const Item& it : q->Snapshot()) {
      ASSERT_EQ(it.Status.Label(), "In Vornak");
      versions.push_back(it.Reservation->VersionID);
    }
  }
  fs::remove_all(card);  // the camera originals are not on this computer any more

  // The cut: clip 1 from its frame 10 for 0.8 s, then clip 2 from its start for 0.8 s.
  auto video = [](int64_t version, double start, double in, double out) {
    return json{{"type", "video"},       {"track", "V1"},  {"start", start}, {"in", in},       {"out", out},
                {"version_id", version}, {"sound", false}, {"volume", 0},    {"enabled", true}};
  };
  auto cut = svc.Control("/__test/cuts",
                         {{"prod_id", 101},
                          {"title", "Harbour scene"},
                          {"seq", {{"rate", {25, 1}}, {"width", 192}, {"height", 144}}},
                          {"items", {video(versions[0], 0, 0.4, 1.2), video(versions[1], 0.8, 0, 0.8)}}});
  ASSERT_TRUE(cut) << cut.error().Message();
  int64_t project = GetInt(*cut, "project_id");

  // The desktop program backs up with footage, signed in as the same person.
  auto storage = svc.StorageListener();
  ASSERT_TRUE(storage);
  setenv("VORNAK_DEV_CA_FILE", storage->ca_file.c_str(), 1);
  SaveSession(tmp / "desktop", signedIn->client->Tokens());
  DesktopOptions o;
  o.site = svc.URL();
  o.dir = tmp / "desktop";
  o.home = tmp / "home";
  o.find_tools = [] { return std::pair<Tools, Status>{testclips::TestTools(), Status()}; };
  auto made = App::New(std::move(o));
  ASSERT_TRUE(made) << made.error().Message();
  App& app = **made;
  fs::path backup = tmp / "Backup";
  auto [settings, saved] = app.updateSettings(json{{"backup_root", backup.string()},
                                                   {"auto_backup", false},
                                                   {"backup_hours", 6},
                                                   {"mirror_footage", true},
                                                   {"library_roots", json::array()},
                                                   {"lut_dir", (tmp / "LUTs").string()},
                                                   {"render_dir", (tmp / "Renders").string()}});
  ASSERT_TRUE(saved);
  ASSERT_TRUE(app.checkOnline());
  auto job = app.startBackup();
  ASSERT_TRUE(job) << job.error().Message();
  app.WaitForTasks();
  auto backedUp = app.jobs().Get(job->ID);
  ASSERT_EQ(backedUp->State, JobState::kDone) << backedUp->Message;
  EXPECT_EQ((*backedUp->Result)["footage"], 2);

  // Offline: the stand-in is gone.
  svc.Stop();
  EXPECT_FALSE(app.checkOnline());
  fs::path film = tmp / "film.mov";
  // What the render job runs, with the settings this program has.
  CutRenderOptions r;
  r.tools = testclips::TestTools();
  r.preset = *FindRenderPreset("prores_hq");
  r.outPath = film.string();
  r.dataDir = app.Dir();
  r.workName = "render-offline";
  r.backupRoot = backup;
  r.lutDir = (tmp / "LUTs").string();
  r.online = app.online();
  auto offlineClient = NewClient(svc.URL(), signedIn->client->Tokens());
  auto report = RenderCut(Context::Background(), *offlineClient, r, 101, project, {}, {});
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(report->Warnings, std::vector<std::string>{kFromBackupWarning});
  EXPECT_EQ(report->FromProxies.size(), 2u);
  EXPECT_FALSE(fs::exists(app.Dir() / "proxies" / "101")) << "nothing was downloaded: the backup had it all";

  auto decoded = render::testing::DecodeFilm(film);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  ASSERT_EQ(decoded->frames.size(), 40u);
  for (size_t k = 0; k < 40; ++k) {
    int want = k < 20 ? ValueOf(1, 10 + int(k)) : ValueOf(2, int(k) - 20);
    EXPECT_EQ(ReadBands(*decoded, k, 40, 152).Value(), want) << "frame " << k;
  }
}

}  // namespace
}  // namespace vornak::desktop
