#include "core/resolve/cut_render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/api/errors.h"
#include "core/api/identity.h"
#include "core/backup/backup_state.h"
#include "core/files/backup_layout.h"
#include "core/media/testclips.h"
#include "core/render/footage_testing.h"
#include "core/resolve/library.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
namespace rt = render::testing;

// A cut on the stand-in of two clips whose frames carry their numbers: clip 1 only on the
// service (its proxy is downloaded), clip 2's camera original in the library under its card.
class CutRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClientIdentity(OstrelIdentity());
    auto s = StartSignedInTrustingStorage();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(s->service);
    client = std::move(s->client);

    // A cut takes 25 frames of a clip, from frame 0 or frame 10, so 50 frames are enough for both.
    ASSERT_TRUE(rt::MakeIndexedClip(dir / "clip1.mov", {.frames = 50, .clip = 1, .toneHz = 440}));
    fs::create_directories(dir / "library" / "A002");
    ASSERT_TRUE(rt::MakeIndexedClip(dir / "library" / "A002" / "C0002.MOV", {.frames = 50, .clip = 2}));
    fs::create_directories(dir / "library" / "other");
    // The copy has clip 1's frames, so choosing it by file name alone would make CheckFilm fail in
    // the second half.
    fs::copy_file(dir / "clip1.mov", dir / "library" / "other" / "C0002.MOV");  // same name, other card

    auto a = svc->Control("/__test/media", {{"prod_id", 101},
                                            {"file", (dir / "clip1.mov").string()},
                                            {"name", "A001C001"},
                                            {"original_filename", "C0001.MOV"},
                                            {"original_size", 999},
                                            {"proxy_file", "C0001.mp4"}});
    // The service's file for this asset also has clip 1's frames, while the original in the
    // library is clip 2. A render that took the proxy here would therefore show the wrong clip.
    // The original's name is a Windows path: its last part must be matched to the library file,
    // and the card to the folder A002.
    auto b = svc->Control("/__test/media", {{"prod_id", 101},
                                            {"file", (dir / "clip1.mov").string()},
                                            {"name", "A002C002"},
                                            {"card", "A002"},
                                            {"original_filename", "E:\\PRIVATE\\C0002.MOV"},
                                            {"proxy_file", "C0002.mp4"}});
    ASSERT_TRUE(a && b);
    versionA = GetInt(*a, "version_id");
    cut = MakeCut("Reel 3", versionA, GetInt(*b, "version_id"));

    auto [tools, found] = FindTools();
    ASSERT_TRUE(found) << found.error().Message();
    options.tools = tools;
    options.preset = *FindRenderPreset("prores_hq");
    options.dataDir = dir / "data";
    options.workName = "render-1";
    options.backupRoot = dir / "backup";
    options.libraryRoots = {(dir / "library").string()};
    options.online = true;
    // A wait only adds to `now`, so polling takes no real time and a test can read how long the
    // code would have waited.
    options.clock = {[this] { return now; },
                     [this](const Context&, std::chrono::steady_clock::duration d) {
                       now += d;
                       return true;
                     }};
  }
  void TearDown() override { UntrustStorage(); }

  // A cut of one second of `first` (from its frame 0), then one of `second` (from its frame 10).
  int64_t MakeCut(const std::string& name, int64_t first, int64_t second) {
    // Times are in seconds, and each item lasts one second.
    auto item = [](int64_t version, double start, double in) {
      return json{{"type", "video"}, {"track", "V1"},         {"start", start}, {"in", in},
                  {"out", in + 1},   {"version_id", version}, {"sound", true},  {"enabled", true}};
    };
    auto made = svc->Control("/__test/cuts", {{"prod_id", 101},
                                              {"title", name},
                                              {"seq", {{"rate", {25, 1}}, {"width", 192}, {"height", 144}}},
                                              {"items", {item(first, 0, 0), item(second, 1, 0.4)}}});
    EXPECT_TRUE(made) << made.error().Message();
    // ASSERT macros need a function returning void, so a failure is recorded by EXPECT and 0 is
    // returned.
    return made ? GetInt(*made, "project_id") : 0;
  }

  // Renders the cut into `name`; the progress steps (each change of step once) and the title told
  // go to the members.
  Result<RenderReport> Run(const std::string& name, int64_t which = 0) {
    options.outPath = (dir / name).string();
    steps.clear();
    // A `which` of 0 stands for the fixture's own cut.
    return RenderCut(
        Context::Background(), *client, options, 101, which ? which : cut,
        [this](RenderStep step) {
          // Steps that differ only in Fraction become equal, so the list does not depend on how
          // often the render reports.
          step.Fraction = 0;
          if (steps.empty() || steps.back() != step) steps.push_back(step);
        },
        [this](const std::string& t) { title = t; });
  }

  // A cut backup file as the backup run writes it, holding the service's model of `from`.
  void BackUp(int64_t id, int64_t from = 0) {
    // The model is asked of the service even when options.online is false. With `from`, the model
    // of one cut can be stored under the id of another.
    auto model = CutRenderModel(Context::Background(), *client, 101, from ? from : cut);
    ASSERT_TRUE(model) << model.error().Message();
    const fs::path cuts = ProductionFolder(options.backupRoot, 101, "The Long Shore") / "Cuts";
    fs::create_directories(cuts);
    json record = {{"format", "Vornak cut backup 1"},
                   {"production", "The Long Shore"},
                   {"production_id", 101},
                   {"project", {{"id", id}, {"title", "Reel 3"}, {"updated_at", "x"}}},
                   {"render_model", *model},
                   {"saved_at", "2026-12-17T12:00:00Z"}};
    // backupRenderModel looks for the ending " (<id>).json", so the id must stand there. The
    // temporary stream closes at the end of the statement, which puts the text on disk before a
    // test reads it.
    std::ofstream(cuts / ("Reel 3 (" + std::to_string(id) + ").json")) << DumpJSON(record, 2).value();
  }

  // Frames 0–24 from clip 1 (frames 0–24), 25–49 from the second clip (frames 10–34).
  void CheckFilm(const std::string& name, int second = 2) {
    auto film = rt::DecodeFilm(dir / name);
    ASSERT_TRUE(film) << film.error().Message();
    ASSERT_EQ(film->frames.size(), 50u);
    for (size_t f = 0; f < 50; ++f) {
      SCOPED_TRACE(f);
      auto v = rt::ReadBands(*film, f, 40, 152).Value();
      ASSERT_TRUE(v);
      // Film frame 30, for example, must show frame 30 - 25 + 10 = 15 of the second clip.
      EXPECT_EQ(*v, f < 25 ? rt::ValueOf(1, int(f)) : rt::ValueOf(second, int(f) - 25 + 10));
    }
  }

  // Members are destroyed in reverse order, so the client goes before the service it talks to.
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  testclips::TempDir dir{"cut-render"};
  int64_t cut = 0;
  int64_t versionA = 0;  // clip 1, only on the service
  CutRenderOptions options;
  std::chrono::steady_clock::time_point now{};
  std::vector<RenderStep> steps;
  std::string title;
};

// Takes clip 1 through its sources in turn: a download, the kept download, a copy in the backup,
// then none. Clip 2's original stays in the library throughout.
TEST_F(CutRenderTest, OnlineDownloadsWhatIsMissingThenOfflineFromTheBackup) {
  // The service answers twice that the proxy is being prepared, at 0 and at 12.5 percent, before
  // it hands it over.
  ASSERT_TRUE(svc->Faults({{"cut_room", {{"preparing", 2}, {"percent_step", 12.5}}}}));
  auto report = Run("film.mov");
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(title, "Reel 3");
  // Clip 2 is not listed, since its original was found.
  EXPECT_EQ(report->FromProxies, std::vector<std::string>{"A001C001"});
  EXPECT_TRUE(report->Warnings.empty());
  ASSERT_GE(steps.size(), 5u);
  // Just the first five steps are compared; the ones after them are left open.
  const std::vector<RenderStep> head(steps.begin(), steps.begin() + 5);
  EXPECT_EQ(head, (std::vector<RenderStep>{
                      {.Phase = RenderPhase::kFetchingCut},
                      {.Phase = RenderPhase::kFinding},
                      {.Phase = RenderPhase::kDownloading, .Asset = "A001C001"},
                      {.Phase = RenderPhase::kPreparing, .Asset = "A001C001", .Percent = 0},
                      {.Phase = RenderPhase::kPreparing, .Asset = "A001C001", .Percent = 12}}));
  // The waits for the two unfinished answers come to ten seconds on the fixture's clock.
  EXPECT_EQ(now, std::chrono::steady_clock::time_point{} + std::chrono::seconds(10));
  // The folder named after the version keeps proxies with equal file names apart.
  const fs::path downloaded = options.dataDir / "proxies" / "101" / std::to_string(versionA) / "C0001.mp4";
  EXPECT_TRUE(fs::exists(downloaded));
  // The work folder is gone once the render has succeeded.
  EXPECT_FALSE(fs::exists(options.dataDir / "render-work" / "render-1"));
  CheckFilm("film.mov");

  // The proxy is kept: the next render downloads nothing.
  auto before = svc->CallsTo("/api/prod_cut_room.php");
  ASSERT_TRUE(Run("again.mov"));
  auto after = svc->CallsTo("/api/prod_cut_room.php");
  EXPECT_EQ(after->size(), before->size() + 1) << "only the render model";

  // Offline: the backed-up model, the downloaded proxy, and the warning.
  BackUp(cut);
  options.online = false;
  report = Run("offline.mov");
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(report->Warnings, std::vector<std::string>{kFromBackupWarning});
  CheckFilm("offline.mov");

  // A proxy copied into the backup serves as well.
  const fs::path footage = ProductionFolder(options.backupRoot, 101, "The Long Shore") / "Footage";
  fs::create_directories(footage);
  // Moving the file leaves no download behind, so the render can succeed only with the copy in
  // "Footage". No backup state has been saved, but none is needed: just one asset of this cut uses
  // the name.
  fs::rename(downloaded, footage / "C0001.mp4");
  ASSERT_TRUE(Run("backed-up.mov"));

  // Nothing anywhere: the asset's name and the offline sentence.
  fs::remove(footage / "C0001.mp4");
  // The model is still in the backup, so the render gets past that step and fails on the footage.
  report = Run("nothing.mov");
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().Message(),
            "A001C001: the camera original is not on this computer and there is no copy in your backup — "
            "connect the drive, or connect to the internet");
  EXPECT_FALSE(fs::exists(dir / "nothing.mov"));
}

// Two cards both write "C0001.MOV": their proxies share a name but never a file.
TEST_F(CutRenderTest, TwoClipsOfOneProxyNameKeepTheirOwnFrames) {
  ASSERT_TRUE(rt::MakeIndexedClip(dir / "clip3.mov", {.frames = 50, .clip = 3}));
  // Original name and proxy name are the same as clip 1's; the version and the frames differ, and
  // the frames reveal a mix-up.
  auto c = svc->Control("/__test/media", {{"prod_id", 101},
                                          {"file", (dir / "clip3.mov").string()},
                                          {"name", "B001C001"},
                                          {"original_filename", "C0001.MOV"},
                                          {"original_size", 998},
                                          {"proxy_file", "C0001.mp4"}});
  ASSERT_TRUE(c);
  const int64_t versionC = GetInt(*c, "version_id");
  const int64_t twoCards = MakeCut("Two cards", versionA, versionC);

  auto report = Run("online.mov", twoCards);
  ASSERT_TRUE(report) << report.error().Message();
  // The library has no "C0001.MOV", so both clips come as proxies, listed in the order of the cut.
  EXPECT_EQ(report->FromProxies, (std::vector<std::string>{"A001C001", "B001C001"}));
  CheckFilm("online.mov", 3);

  // Offline, with the backup's mirror holding clip 1's proxy under the shared name: clip 3 takes
  // its own download, never clip 1's file.
  BackUp(twoCards, twoCards);
  const fs::path footage = ProductionFolder(options.backupRoot, 101, "The Long Shore") / "Footage";
  fs::create_directories(footage);
  // After the move clip 1 exists only in the mirror and clip 3 only as a download, so each has one
  // right source.
  fs::rename(options.dataDir / "proxies" / "101" / std::to_string(versionA) / "C0001.mp4",
             footage / "C0001.mp4");
  BackupState state;
  state.Root = options.backupRoot.string();
  // This record ties the shared name to clip 1: it lets clip 1 take the file and keeps clip 3 away
  // from it.
  state.Productions[101].FootageFiles[versionA] = "C0001.mp4";
  // RenderCut loads the state from the data folder on each run, so a change counts only once it is
  // saved.
  ASSERT_TRUE(SaveBackupState(options.dataDir, state));
  options.online = false;
  report = Run("offline.mov", twoCards);
  ASSERT_TRUE(report) << report.error().Message();
  CheckFilm("offline.mov", 3);

  // A mirror that recorded no names (or another backup folder's) proves nothing: a shared name is
  // then no one's, and clip 1 has no other copy.
  state.Root = (dir / "elsewhere").string();
  // The state now names another folder, so mirroredVersions returns an empty map although the file
  // in "Footage" is unchanged.
  ASSERT_TRUE(SaveBackupState(options.dataDir, state));
  report = Run("unproven.mov", twoCards);
  ASSERT_FALSE(report);
  EXPECT_TRUE(Is(report.error(), ErrFootageOffline)) << report.error().Message();
}

// Calls renderModel once per row of a table, with the service set to answer, refuse or fail.
TEST_F(CutRenderTest, WhereTheModelComesFrom) {
  BackUp(cut);
  // The backup has a cut 777 that the service does not know. If a refusal fell back to the backup,
  // the row for 777 would get a model instead of the error.
  BackUp(777);
  const struct {
    const char* name;
    bool online;
    int64_t cut;
    json faults;
    std::string want;  // source, or the error
  } cases[] = {
      {"online: the service", true, cut, json::object(), "vornak"},
      {"offline: the backup", false, cut, json::object(), "backup"},
      {"the service refuses: not masked by the backup", true, 777, json::object(), "that cut was not found"},
      {"no connection: the backup",
       true,
       cut,
       {{"fail", {{"path", "/api/prod_cut_room.php"}, {"action", "render_model"}, {"drop", true}}}},
       "backup"},
      {"a service outage: the backup",
       true,
       cut,
       {{"fail", {{"path", "/api/prod_cut_room.php"}, {"action", "render_model"}, {"status", 503}}}},
       "backup"},
      {"too many requests: the backup",
       true,
       cut,
       {{"fail", {{"path", "/api/prod_cut_room.php"}, {"action", "render_model"}, {"status", 429}}}},
       "backup"},
      {"refused: not masked by the backup",
       true,
       cut,
       {{"fail", {{"path", "/api/prod_cut_room.php"}, {"action", "render_model"}, {"status", 403}}}},
       "Vornak returned HTTP 403"},
      {"offline, not backed up", false, 4242, json::object(),
       "this cut is not in your backup yet — connect to the internet to render it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json faults = c.faults;
    // Clears the faults of the row before, so each row starts from a service that works.
    faults["clear"] = true;
    ASSERT_TRUE(svc->Faults(faults));
    auto got = renderModel(Context::Background(), *client, c.online, options.backupRoot, 101, c.cut);
    // These two words are read as the expected source; other text is the exact error message.
    if (c.want == "vornak" || c.want == "backup") {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->source, c.want);
      EXPECT_EQ(got->model.Title, "Reel 3");
      EXPECT_EQ(got->model.Assets.size(), 2u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }

  // No backup folder means no backup, not the "Productions" of the working folder.
  const fs::path before = fs::current_path();
  // From inside the backup folder a relative "Productions" does exist, so an empty root that was
  // not turned away early would find the cut and fail this check.
  fs::current_path(options.backupRoot);
  auto none = renderModel(Context::Background(), *client, false, "", 101, cut);
  // Put back before the assertions, because a failed ASSERT leaves the test at once and later
  // tests would run in the wrong folder.
  fs::current_path(before);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrCutNotBackedUp));

  // A backup file without render information, or one that does not decode.
  const fs::path cuts = ProductionFolder(options.backupRoot, 101, "The Long Shore") / "Cuts";
  // Record 5 is valid JSON without a render_model and record 6 is not JSON; both must end in the
  // same message.
  std::ofstream(cuts / "Old (5).json") << R"({"project":{"id":5}})";
  std::ofstream(cuts / "Broken (6).json") << "{";
  for (int64_t id : {5, 6}) {
    auto got = backupRenderModel(options.backupRoot, 101, id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "the backup of this cut has no render information");
  }
}

}  // namespace
}  // namespace vornak
