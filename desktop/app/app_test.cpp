#include "desktop/app/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <fstream>
#include <thread>

#include "core/api/identity.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/session/session.h"
#include "core/testing/devservice.h"
#include "platform/test_dir_testing.h"

namespace vornak::desktop {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the controller asked of its window.
class RecordingHost : public Host {
 public:
  void Eval(const std::string& s) override { add(evals, s); }
  Status OpenExternal(const std::string& a) override {
    add(external, a);
    return {};
  }
  Status OpenPath(const std::string& p) override {
    add(opened, p);
    return {};
  }
  std::string PickFile(const std::string&, const std::string& label, const std::string& pattern) override {
    add(dialogs, label + " " + pattern);
    return pickFile;
  }
  std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string& title, const std::string& start) override {
    add(dialogs, title + " " + start);
    if (holdFolderDialog) holdFolderDialog();
    return pickFolder;
  }
  std::string SaveFile(const std::string& title, const std::string& suggested, const std::string& label,
                       const std::string& pattern) override {
    add(dialogs, title + "|" + suggested + "|" + label + "|" + pattern);
    return "";
  }
  void SetTitle(const std::string& t) override { add(titles, t); }
  bool Confirm(const std::string&, const std::string&) override { return true; }
  void Navigate(const std::string& url) override { add(navigations, url); }
  Status RunProgram(const std::string& program, const std::vector<std::string>&) override {
    add(programs, program);
    return {};
  }

  std::vector<std::string> Take(std::vector<std::string>& list) {
    std::lock_guard lock(mu);
    return std::exchange(list, {});
  }
  std::string Last(std::vector<std::string>& list) {
    std::lock_guard lock(mu);
    return list.empty() ? "" : list.back();
  }
  // Waits until `list` holds something.
  bool WaitFor(std::vector<std::string>& list, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return !list.empty(); });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> evals, external, opened, dialogs, titles, navigations, programs;
  std::string pickFile, pickFolder;
  std::function<void()> holdFolderDialog;  // runs while the folder dialog is "open"

 private:
  void add(std::vector<std::string>& list, const std::string& s) {
    std::lock_guard lock(mu);
    list.push_back(s);
    cv.notify_all();
  }
};

TestDir FreshDir(const std::string& name) { return TestDir("desktop-app-" + name); }

struct Fixture {
  explicit Fixture(const std::string& name, std::string site = "https://vornak.app",
                   std::optional<Tokens> session = std::nullopt, bool realTools = false)
      : folder(FreshDir(name)) {
    if (session) SaveSession(root / "data", session);
    DesktopOptions o;
    o.site = std::move(site);
    o.dir = root / "data";
    o.exe_dir = root / "bin";
    o.home = root / "home";
    o.host = host;
    o.find_tools = [realTools] {
      return realTools ? FindTools() : std::pair<Tools, Status>{Tools{}, Fail("ffmpeg is missing")};
    };
    o.now = [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(clockSeconds.load()));
    };
    auto made = App::New(std::move(o));
    EXPECT_TRUE(made) << made.error().Message();
    app = std::move(*made);
  }
  DispatchResult Call(const std::string& method, const std::string& params = "{}",
                      Trust trust = Trust::kApp) {
    return app->dispatch(method, ParseJSON(params).value(), trust);
  }
  json Value(const std::string& method, const std::string& params = "{}", Trust trust = Trust::kApp) {
    auto r = Call(method, params, trust);
    EXPECT_TRUE(r) << method << ": " << r.error().Message();
    if (!r || !*r) return json();
    return std::get<json>(**r);
  }
  std::string ErrorOf(const std::string& method, const std::string& params = "{}",
                      Trust trust = Trust::kApp) {
    auto r = Call(method, params, trust);
    EXPECT_FALSE(r) << method;
    return r ? "" : r.error().Message();
  }

  TestDir folder;  // outlives the controller that writes in it
  fs::path root = folder.path();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::atomic<int64_t> clockSeconds{1'800'000'000};
  std::unique_ptr<App> app;
};

TEST(DesktopApp, NewRefusesOtherOriginsAndMakesAPrivateFolder) {
  unsetenv("VORNAK_DESKTOP_DEV");
  for (const char* site : {"https://evil.example", "http://vornak.app", "https://vornak.app.evil.example",
                           "http://127.0.0.1:8000"}) {
    SCOPED_TRACE(site);
    DesktopOptions o;
    o.site = site;
    TestDir refused = FreshDir("refused");
    o.dir = refused / "data";
    auto made = App::New(o);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Message(), "Vornak for Windows only connects to vornak.app");
    EXPECT_FALSE(fs::exists(o.dir)) << "nothing made for a refused origin";
  }
  Fixture f("new", "https://vornak.app/");
  ASSERT_TRUE(f.app);
  EXPECT_EQ(f.app->Site(), "https://vornak.app");
  struct stat st {};
  ASSERT_EQ(stat(f.app->Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder made earlier with a wider mode becomes private too.
  fs::permissions(f.app->Dir(), fs::perms(0755));
  DesktopOptions again;
  again.site = "https://vornak.app";
  again.dir = f.app->Dir();
  again.find_tools = [] { return std::pair<Tools, Status>{}; };
  ASSERT_TRUE(App::New(again));
  ASSERT_EQ(stat(f.app->Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ClientID(), "vornak-desktop");
  EXPECT_EQ(AppName(), "Vornak for Windows");
  EXPECT_EQ(Product(), "VornakForWindows");
  EXPECT_EQ(Version(), "3.0.0");
}

TEST(DesktopApp, StateForSiteAndApp) {
  Fixture f("state");
  json site = f.app->state(Trust::kSite);
  EXPECT_EQ(
      DumpJSON(site).value(),
      R"({"version":"3.0.0","online":false,"signed_in":false,"site":"https://vornak.app","has_ostrel":false})");
  json app = f.app->state(Trust::kApp);
  std::vector<std::string> keys;
  for (auto& [k, v] : app.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "online", "signed_in", "settings", "backup", "site",
                                            "tools_error", "has_ostrel"}));
  EXPECT_EQ(
      DumpJSON(app["backup"]).value(),
      R"({"last_run":"0001-01-01T00:00:00Z","last_ok":"0001-01-01T00:00:00Z","last_error":"","summary":null})");
  EXPECT_EQ(app["tools_error"], "ffmpeg is missing");
  EXPECT_EQ(app["settings"]["lut_dir"], (f.root / "home/Documents/Vornak/LUTs").string());
  EXPECT_FALSE(app["has_ostrel"].get<bool>());
  fs::create_directories(f.root / "bin");
  std::ofstream(f.root / "bin" / kOstrelExecutable) << "#!/bin/sh\n";
  EXPECT_TRUE(f.app->state(Trust::kApp)["has_ostrel"].get<bool>());
  EXPECT_FALSE(f.app->state(Trust::kSite)["has_ostrel"].get<bool>()) << "false for site pages";

  // The pushed state is the site form, whatever page is shown.
  f.host->Take(f.host->evals);
  f.app->pushState();
  EXPECT_EQ(
      f.host->Last(f.host->evals),
      R"(window.vornakDesktop&&window.vornakDesktop._event({"event":"state","data":{"version":"3.0.0","online":false,"signed_in":false,"site":"https://vornak.app","has_ostrel":false}}))");
}

TEST(DesktopApp, JobsPushTheListAndTheTitle) {
  Fixture f("jobs");
  auto [a, actx] = f.app->jobs().New("render", "Trailer");
  EXPECT_NE(f.host->Last(f.host->evals).find(R"("event":"jobs","data":[{"id":"render-)"), std::string::npos);
  EXPECT_EQ(f.host->Last(f.host->titles), "Vornak for Windows \u00b7 offline \u00b7 0%");
  f.app->jobs().Progress(a.ID, "Frame 12", 0.5);
  EXPECT_EQ(f.host->Last(f.host->titles), "Vornak for Windows \u00b7 offline \u00b7 50%");
  auto [b, bctx] = f.app->jobs().New("backup", "Backup");
  EXPECT_EQ(f.host->Last(f.host->titles), "Vornak for Windows \u00b7 offline \u00b7 2 jobs running");
  EXPECT_TRUE(f.app->AnyRunning());
  EXPECT_EQ(f.Value("cancelJob", R"({"id":")" + b.ID + "\"}"), json(true));
  EXPECT_TRUE(bctx.Done());
  f.app->jobs().Finish(b.ID, Fail(ErrCancelled));
  f.app->jobs().Finish(a.ID, {});
  EXPECT_FALSE(f.app->AnyRunning());
  EXPECT_EQ(f.Value("cancelJob", R"({"id":")" + a.ID + "\"}"), json(true)) << "finished, still listed";
  EXPECT_EQ(f.ErrorOf("cancelJob", R"({"id":"render-1"})"), "that job has finished");
  json list = f.Value("jobs", "{}", Trust::kSite);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["state"], "cancelled");
  EXPECT_EQ(list[0]["message"], "Cancelled");
  EXPECT_EQ(list[1]["state"], "done");

  // A card file name that is not UTF-8 reaches the page with U+FFFD, and the list keeps coming.
  auto [c, cctx] = f.app->jobs().New("offload", "Copying caf\xe9");
  EXPECT_NE(f.host->Last(f.host->evals).find("\"title\":\"Copying caf\uFFFD\""), std::string::npos);
  f.app->bridge().HandleMessage(R"({"id":9,"method":"jobs","params":{}})", std::string(kAppOrigin) + "/");
  f.app->WaitForTasks();
  EXPECT_NE(f.host->Last(f.host->evals).find(R"({"id":9,"ok":true,"result":[{"id":"offload-)"),
            std::string::npos)
      << f.host->Last(f.host->evals);
  f.app->jobs().Finish(c.ID, {});
  EXPECT_NE(f.host->Last(f.host->evals).find(R"("event":"jobs")"), std::string::npos);
}

TEST(DesktopApp, SettingsRequest) {
  Fixture f("settings");
  const Settings before = f.app->settings();
  const fs::path file = f.app->Dir() / kSettingsFile;
  EXPECT_EQ(f.Value("settings", "{}"), before.ToJSON()) << "no change for {}";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(f.ErrorOf("settings", R"({"lut_dir":"LUTs"})"), R"("LUTs" is not a full folder path)");
  EXPECT_EQ(f.ErrorOf("settings", R"([1,2])"), "the request's parameters must be a JSON object");
  EXPECT_EQ(f.app->settings(), before);
  EXPECT_FALSE(fs::exists(file)) << "nothing saved that was not valid";

  json changed = f.Value("settings", R"({"backup_root":"/b","library_roots":["/F","/F/"],"backup_hours":3})");
  EXPECT_EQ(changed["library_roots"], json::array({"/F"}));
  EXPECT_EQ(changed["auto_backup"], before.AutoBackup) << "a key left out keeps its setting";
  EXPECT_EQ(loadSettings(f.app->Dir(), "/x"), f.app->settings());

  // A save that fails keeps the new settings in memory and says why.
  fs::create_directory(f.app->Dir() / "settings.json.tmp");
  auto r = f.Call("settings", R"({"backup_root":"/c"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(f.app->settings().BackupRoot, "/c");
  EXPECT_EQ(loadSettings(f.app->Dir(), "/x").BackupRoot, "/b");
}

TEST(DesktopApp, NavigationRequests) {
  Fixture f("navigate");
  const std::string home = "vornak://desktop/index.html";
  const struct {
    const char* method;
    std::string params;
    Trust trust;
    std::string navigated;  // empty: an error and no navigation
    std::string error;
  } cases[] = {
      {"render", R"({"prod_id":12,"project_id":34,"title":"Final"})", Trust::kSite, home + "#render/12/34",
       ""},
      {"render", R"({"prod_id":0,"project_id":34})", Trust::kSite, "", "save the cut first"},
      {"render", R"({"prod_id":"12","project_id":34})", Trust::kSite, "", "save the cut first"},
      {"render", R"({"prod_id":12})", Trust::kSite, "", "save the cut first"},
      {"render", R"([12,34])", Trust::kSite, "", "save the cut first"},
      {"openApp", R"({"page":"card"})", Trust::kSite, home + "#card", ""},
      {"openApp", R"({"page":"signin"})", Trust::kSite, home + "#home", ""},
      {"openApp", R"({"page":"nowhere"})", Trust::kApp, home + "#home", ""},
      {"openApp", R"({})", Trust::kApp, home + "#home", ""},
      {"openApp", R"({"page":7})", Trust::kApp, home + "#home", ""},
      {"openSite", R"({"path":"/billing/pricing.php"})", Trust::kApp,
       "https://vornak.app/billing/pricing.php", ""},
      {"openSite", R"({"path":"//evil.example/x"})", Trust::kApp, "https://vornak.app/student/dashboard.php",
       ""},
      {"openSite", R"({"path":"/a\nb"})", Trust::kApp, "https://vornak.app/student/dashboard.php", ""},
      {"openSite", R"({"path":"/a\\b"})", Trust::kApp, "https://vornak.app/student/dashboard.php", ""},
      {"openSite", R"({"path":"@evil.example"})", Trust::kApp, "https://vornak.app/student/dashboard.php",
       ""},
      {"openSite", R"({})", Trust::kApp, "https://vornak.app/student/dashboard.php", ""},
      {"openOffline", R"({})", Trust::kApp, "https://vornak.app/offline.html", ""},
      {"openSite", R"({"path":"/x"})", Trust::kSite, "", "not allowed"},
      {"cuts", R"({})", Trust::kSite, "", "not allowed"},
      {"nope", R"({})", Trust::kApp, "", "unknown request \"nope\""},
      {"renderStart", R"({"prod_id":"x"})", Trust::kApp, "", "\"prod_id\" must be a whole number"},
      // Without ffmpeg a render is refused before anything else.
      {"renderStart", R"({"prod_id":1,"project_id":2,"preset":"mp4_1080"})", Trust::kApp, "",
       "ffmpeg is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    f.host->Take(f.host->navigations);
    auto r = f.Call(c.method, c.params, c.trust);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(f.host->Take(f.host->navigations), std::vector<std::string>{c.navigated});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(f.host->Take(f.host->navigations).empty());
    }
  }
}

TEST(DesktopApp, OpenOstrelAndOutputs) {
  Fixture f("ostrel");
  EXPECT_EQ(f.Value("openOstrel", "{}", Trust::kSite), json({{"installed", false}}));
  EXPECT_EQ(f.host->Take(f.host->external),
            std::vector<std::string>{"https://vornak.app/pages/download.php#ostrel"});
  fs::create_directories(f.root / "bin");
  std::ofstream(f.root / "bin" / kOstrelExecutable) << "x";
  EXPECT_EQ(f.Value("openOstrel", "{}", Trust::kSite), json({{"installed", true}}));
  EXPECT_EQ(f.host->Take(f.host->programs),
            std::vector<std::string>{(f.root / "bin" / kOstrelExecutable).string()});

  EXPECT_EQ(f.ErrorOf("openOutput", R"({"id":"render-5"})"), "nothing to open");
  EXPECT_EQ(f.ErrorOf("openOutput", R"({"folder":"elsewhere"})"), "nothing to open");
  EXPECT_EQ(f.Value("openOutput", R"({"folder":"luts"})"), json(true));
  EXPECT_TRUE(fs::is_directory(f.app->settings().LutDir)) << "made before opening";
  auto [job, ctx] = f.app->jobs().New("render", "Film");
  f.app->jobs().SetOutput(job.ID, "/films/a.mp4");
  EXPECT_EQ(f.Value("openOutput", R"({"id":")" + job.ID + "\"}"), json(true));
  EXPECT_EQ(f.host->Take(f.host->opened),
            (std::vector<std::string>{f.app->settings().LutDir, "/films/a.mp4"}));

  f.host->pickFolder = "/media/CARD";
  EXPECT_EQ(f.Value("pickFolder", R"({"title":"Choose the card","start":"/media"})"),
            json({{"path", "/media/CARD"}}));
}

TEST(DesktopApp, RenderSaveProposesAName) {
  Fixture f("rendersave");
  EXPECT_EQ(f.ErrorOf("renderSave", R"({"preset":"nope"})"), "choose a format");
  f.Value("renderSave", R"({"preset":"wav","title":""})");
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  std::string dir = f.app->settings().RenderDir;
  auto dialog = f.host->Last(f.host->dialogs);
  EXPECT_EQ(dialog.substr(0, dialog.find('|', dialog.find('|') + 1)),
            "Save the film|" + dir + "/Untitled " + day + ".wav");
  EXPECT_TRUE(dialog.ends_with("|*.wav")) << dialog;
  EXPECT_TRUE(fs::is_directory(dir));
}

// Files the LUT tests choose from.
TEST(DesktopApp, ChooseLut) {
  Fixture f("lut");
  fs::path src = f.root / "picked";
  fs::create_directories(src);
  auto write = [&](const std::string& name, size_t size) {
    std::ofstream(src / name, std::ios::binary) << std::string(size, 'L');
    return (src / name).string();
  };
  const std::string lutDir = f.app->settings().LutDir;
  mkfifo((src / "pipe.cube").c_str(), 0600);
  fs::create_directories(src / "folder.cube");
  const struct {
    std::string picked;
    std::string name;  // the LUT's name in the folder, or "" for an error
    std::string error;
  } cases[] = {
      {write("grade.CUBE", 10), "grade.CUBE", ""},
      {write("warm (v2).cube", 10), "warm (v2).cube", ""},
      {write("grade #2.cube", 10), "LUT ", ""},  // a number sign: a dated name
      {write("big.cube", 64 * 1024 * 1024 + 1), "", "that LUT could not be read"},
      {write("exact.cube", 64 * 1024 * 1024), "exact.cube", ""},
      {write("notes.txt", 3), "", "choose a .cube LUT"},
      {write("cube", 3), "", "choose a .cube LUT"},
      {(src / "missing.cube").string(), "", "that LUT could not be read"},
      {(src / "pipe.cube").string(), "", "that LUT could not be read"},
      {(src / "folder.cube").string(), "", "that LUT could not be read"},
      {"", "", ""},  // cancelled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picked);
    f.host->pickFile = c.picked;
    auto r = f.Call("chooseLut", "{}", Trust::kSite);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    std::string name = std::get<json>(**r)["name"];
    if (c.picked.empty()) {
      EXPECT_EQ(name, "");
      continue;
    }
    EXPECT_TRUE(name.starts_with(c.name)) << name;
    EXPECT_EQ(fs::file_size(fs::path(lutDir) / name), fs::file_size(c.picked));
    EXPECT_FALSE(fs::exists(fs::path(lutDir) / (name + ".tmp")));
  }
  EXPECT_EQ(f.host->Last(f.host->dialogs), "Cube LUTs *.cube");

  // An existing LUT of the same name is replaced; choosing the LUT in its own folder keeps it.
  f.host->pickFile = write("grade.CUBE", 20);
  ASSERT_TRUE(f.Call("chooseLut"));
  EXPECT_EQ(fs::file_size(fs::path(lutDir) / "grade.CUBE"), 20u);
  f.host->pickFile = (fs::path(lutDir) / "grade.CUBE").string();
  ASSERT_TRUE(f.Call("chooseLut"));
  EXPECT_EQ(fs::file_size(fs::path(lutDir) / "grade.CUBE"), 20u);

  // A copy that cannot be written leaves the old LUT whole.
  fs::create_directory(fs::path(lutDir) / "grade.CUBE.tmp");
  f.host->pickFile = write("grade.CUBE", 30);
  EXPECT_FALSE(f.Call("chooseLut"));
  EXPECT_EQ(fs::file_size(fs::path(lutDir) / "grade.CUBE"), 20u);

  // A LUT folder spelled in another case is another folder on this disk: the LUT is copied.
  fs::create_directories(f.root / "LUTS");
  std::ofstream(f.root / "LUTS" / "warm.cube") << "LUT";
  ASSERT_TRUE(f.Call("settings", json{{"lut_dir", (f.root / "luts").string()}}.dump()));
  f.host->pickFile = (f.root / "LUTS" / "warm.cube").string();
  EXPECT_EQ(f.Value("chooseLut")["name"], "warm.cube");
  EXPECT_TRUE(fs::exists(f.root / "luts" / "warm.cube"));

  ASSERT_TRUE(f.Call("settings", R"({"lut_dir":""})"));
  EXPECT_EQ(f.ErrorOf("chooseLut"), "choose a LUT folder in Settings");
}

// One dialog at a time: while a request's dialog is open, a request for another is answered at
// once; once it closes, the next may open.
TEST(DesktopApp, OneDialogAtATime) {
  Fixture f("one-dialog");
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  f.host->holdFolderDialog = [&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  };
  f.host->pickFolder = "/cards/A";
  std::thread first([&] { EXPECT_EQ(f.Value("pickFolder", R"({"title":"Card"})")["path"], "/cards/A"); });
  ASSERT_TRUE(f.host->WaitFor(f.host->dialogs));
  for (const char* method : {"chooseLut", "pickFolder", "renderSave"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(f.ErrorOf(method, method == std::string("renderSave") ? R"({"preset":"wav"})" : "{}"),
              "another dialog is open — finish it first");
  }
  EXPECT_EQ(f.host->Take(f.host->dialogs).size(), 1u) << "a second dialog was shown";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  f.host->holdFolderDialog = nullptr;
  EXPECT_TRUE(f.Call("pickFolder", R"({"title":"Again"})"));
}

TEST(DesktopApp, CutsFromTheBackupSorted) {
  Fixture f("cuts");
  fs::path backup = f.root / "backup";
  ASSERT_TRUE(f.Call("settings", R"({"backup_root":")" + backup.string() + "\"}"));
  auto cut = [&](const std::string& prod, int64_t prodID, int64_t id, const std::string& updated,
                 const std::string& model) {
    fs::create_directories(backup / "Productions" / prod / "Cuts");
    std::ofstream(backup / "Productions" / prod / "Cuts" / (std::to_string(id) + ".json")) << Sprintf(
        R"({"production_id":%lld,"production":"%s","project":{"id":%lld,"title":"Cut %lld","updated_at":"%s"},"render_model":%s})",
        (long long)prodID, prod.c_str(), (long long)id, (long long)id, updated.c_str(), model.c_str());
  };
  cut("Harbour", 1, 10, "2026-01-02 10:00:00", R"({"items":[]})");
  cut("Harbour", 1, 11, "2026-01-02 10:00:00", R"({"items":[]})");
  cut("Harbour", 1, 12, "2026-03-01 09:00:00", R"({"items":[]})");
  cut("Harbour", 1, 13, "2026-04-01 09:00:00", "{}");       // no render model: skipped
  cut("Field", 2, 0, "2026-05-01 09:00:00", R"({"a":1})");  // no project id: skipped
  std::ofstream(backup / "Productions" / "Field" / "Cuts" / "broken.json") << "{";
  json list = f.Value("cuts");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["project_id"], 12);
  EXPECT_EQ(list[1]["project_id"], 11) << "same time: the higher id first";
  EXPECT_EQ(list[2]["project_id"], 10);
  EXPECT_EQ(
      DumpJSON(list[2]).value(),
      R"({"prod_id":1,"production":"Harbour","project_id":10,"title":"Cut 10","updated_at":"2026-01-02 10:00:00","offline":true})");
}

TEST(DesktopApp, OffloadRequestStartsAJobThatCopiesTheCard) {
  Fixture f("offload");
  fs::path card = f.root / "CARD";
  fs::create_directories(card / "DCIM");
  std::ofstream(card / "DCIM" / "A001.mov", std::ios::binary) << std::string(300000, 'v');
  std::ofstream(card / "DCIM" / "A002.mov", std::ios::binary) << std::string(1000, 'w');
  fs::path dest = f.root / "Footage";

  EXPECT_EQ(f.ErrorOf("offload", R"({"source":")" + card.string() + R"(","card":"A","dests":["relative"]})"),
            "choose folders with the Browse buttons");
  EXPECT_EQ(f.ErrorOf("offload", R"({"source":"CARD","card":"A","dests":["/x"]})"),
            "choose folders with the Browse buttons");
  EXPECT_EQ(f.ErrorOf("offload", R"({"card":"A","dests":["/x"]})"), "choose folders with the Browse buttons");
  EXPECT_EQ(f.ErrorOf("offload", R"({"source":")" + card.string() + R"(","card":"A","dests":[]})"),
            "choose the card, its name and where to copy it");
  EXPECT_EQ(f.ErrorOf("offload", R"({"source":")" + card.string() + R"(","card":" ","dests":["/x"]})"),
            "choose the card, its name and where to copy it");
  EXPECT_EQ(f.ErrorOf("offload", R"({"source":"/x","card":"A","dests":"/y"})"),
            "\"dests\" must be a list of texts");
  EXPECT_TRUE(f.app->jobs().List().empty()) << "nothing started";

  json job = f.Value("offload", R"({"source":")" + card.string() + R"(","card":"Day 1","dests":[")" +
                                    dest.string() + R"("]})");
  EXPECT_EQ(job["kind"], "offload");
  EXPECT_EQ(job["title"], "Copying Day 1");
  EXPECT_EQ(job["output"], (dest / "Day 1").string());
  f.app->WaitForTasks();
  auto done = f.app->jobs().Get(job["id"]);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->State, JobState::kDone) << done->Message;
  EXPECT_EQ(DumpJSON(*done->Result).value(), R"({"files":2,"bytes":301000,"size":"293.9 KB","copies":1})");
  EXPECT_EQ(fs::file_size(dest / "Day 1" / "DCIM" / "A001.mov"), 300000u);
  auto roots = f.app->settings().LibraryRoots;
  EXPECT_EQ(roots.back(), dest.string()) << "the destination joins the footage folders";
  EXPECT_EQ(loadSettings(f.app->Dir(), "/x").LibraryRoots, roots);
}

TEST(DesktopApp, BackupJobAndItsSchedule) {
  setenv("VORNAK_DESKTOP_DEV", "1", 1);
  auto svc = DevService::Start();
  ASSERT_TRUE(svc) << svc.error().Message();
  auto signedIn = (*svc)->SignedInClient();
  ASSERT_TRUE(signedIn);
  Fixture f("backup", (*svc)->URL(), (*signedIn)->Tokens());
  fs::path backup = f.root / "Backup";
  ASSERT_TRUE(f.Call("settings", R"({"backup_root":"","auto_backup":true,"backup_hours":6})"));
  EXPECT_EQ(f.ErrorOf("backupNow"), "choose a backup folder in Settings");
  ASSERT_TRUE(f.Call("settings",
                     R"({"backup_root":")" + backup.string() + R"(","auto_backup":true,"backup_hours":6})"));
  ASSERT_TRUE(f.app->checkOnline());

  // The manifest is slow, so the first job is surely still running when the second is asked for.
  ASSERT_TRUE((*svc)->Faults(json{{"fail", {{"path", "/api/desktop/backup.php"}, {"delay_ms", 1500}}}}));
  json job = f.Value("backupNow");
  EXPECT_EQ(job["kind"], "backup");
  EXPECT_EQ(job["title"], "Backing up your Vornak work");
  EXPECT_EQ(job["output"], backup.string());
  EXPECT_EQ(f.ErrorOf("backupNow"), "a backup is already running");
  f.app->WaitForTasks();
  auto done = f.app->jobs().Get(job["id"]);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->State, JobState::kDone) << done->Message;
  ASSERT_TRUE(done->Result);
  EXPECT_EQ((*done->Result)["scripts"], 3);
  bool event = false;
  for (const auto& e : f.host->Take(f.host->evals))
    event |= e.find(R"("event":"backup","data":{"scripts":{)") != std::string::npos;
  EXPECT_TRUE(event) << "the backup event carries the state";
  json st = f.app->state(Trust::kApp)["backup"];
  EXPECT_EQ(st["last_ok"], Time::FromUnixSeconds(f.clockSeconds).RFC3339());
  EXPECT_EQ(st["summary"]["scripts"], 3);
  EXPECT_EQ(LoadBackupState(f.app->Dir()).LastOK, Time::FromUnixSeconds(f.clockSeconds))
      << "kept across restarts";

  // The cut list: the service's rows, marked offline where the backup holds a render model.
  json cuts = f.Value("cuts");
  ASSERT_FALSE(cuts.empty());
  for (const auto& c : cuts) EXPECT_TRUE(c["offline"].get<bool>()) << c.dump();

  // The schedule: due only once backup_hours have passed since the last run, with automatic
  // backups on.
  size_t jobs = f.app->jobs().List().size();
  f.app->maybeBackup(0ms);
  EXPECT_EQ(f.app->jobs().List().size(), jobs) << "not due yet";
  f.clockSeconds += 6 * 3600;
  ASSERT_TRUE(f.Call("settings",
                     R"({"backup_root":")" + backup.string() + R"(","auto_backup":false,"backup_hours":6})"));
  f.app->maybeBackup(0ms);
  EXPECT_EQ(f.app->jobs().List().size(), jobs) << "automatic backups are off";
  ASSERT_TRUE(f.Call("settings",
                     R"({"backup_root":")" + backup.string() + R"(","auto_backup":true,"backup_hours":6})"));
  f.app->maybeBackup(0ms);
  EXPECT_EQ(f.app->jobs().List().size(), jobs + 1) << "due";
  f.app->WaitForTasks();
  EXPECT_EQ(f.app->jobs().List().front().State, JobState::kDone);

  // When the service stops taking the tokens, the user goes with them.
  ASSERT_TRUE(f.app->user());
  ASSERT_TRUE((*svc)->Faults(json{{"expire_access", true}, {"refuse_refresh", {{"count", 5}}}}));
  EXPECT_TRUE(f.app->checkOnline()) << "the service answered";
  EXPECT_FALSE(f.app->signedIn());
  EXPECT_FALSE(f.app->user());
  EXPECT_FALSE(f.app->state(Trust::kApp).contains("user"));
}

// The sign-in watcher: what a loopback address does to a pending sign-in.
TEST(DesktopApp, CatchSignIn) {
  const struct {
    const char* name;
    std::function<std::string(const std::string& redirect, const std::string& state)> url;
    int64_t laterSeconds;
    std::string navigated;  // the fragment of HomeURL, a prefix of another address, or ""
    bool staysPending;
  } cases[] = {
      {"right state, cancelled by the user",
       [](auto& r, auto& s) { return r + "?state=" + s + "&error=access_denied&code=abc"; }, 0,
       "#signin=cancelled", false},
      {"16 minutes later", [](auto& r, auto& s) { return r + "?state=" + s + "&code=abc"; }, 16 * 60,
       "#signin=invalid", true},
      {"state of another length", [](auto& r, auto& s) { return r + "?state=" + s + "x&code=abc"; }, 0,
       "#signin=invalid", true},
      {"no state", [](auto& r, auto&) { return r + "?code=abc"; }, 0, "#signin=invalid", true},
      {"trailing slash ignored", [](auto& r, auto& s) { return r + "/?state=" + s + "&code=abc"; }, 0, "",
       true},
      {"another port ignored",
       [](auto&, auto& s) { return "http://127.0.0.1:1/callback?state=" + s + "&code=abc"; }, 0, "", true},
      {"code of 513 bytes",
       [](auto& r, auto& s) { return r + "?state=" + s + "&code=" + std::string(513, 'c'); }, 0,
       "#signin=invalid", false},
      {"no code", [](auto& r, auto& s) { return r + "?state=" + s; }, 0, "#signin=invalid", false},
      {"code of 512 bytes is exchanged",
       [](auto& r, auto& s) { return r + "?state=" + s + "&code=" + std::string(512, 'c'); }, 0,
       "#signin=failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exchange goes to a closed loopback port, so it fails at once.
    setenv("VORNAK_DESKTOP_DEV", "1", 1);
    Fixture f("catch", "http://127.0.0.1:9");
    std::string address = f.app->beginSignIn();
    ASSERT_EQ(f.host->Take(f.host->navigations), std::vector<std::string>{address});
    auto u = ParseURL(address);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->path, "/desktop/authorize.php");
    std::map<std::string, std::string> q;
    for (auto& kv : Split(u->query, '&'))
      q[kv.substr(0, kv.find('='))] = *PercentDecode(kv.substr(kv.find('=') + 1), true);
    std::vector<std::string> keys;
    for (auto& kv : Split(u->query, '&')) keys.push_back(kv.substr(0, kv.find('=')));
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method",
                                              "device_name", "redirect_uri", "state"}));
    EXPECT_EQ(q["client_id"], "vornak-desktop");
    EXPECT_EQ(q["code_challenge_method"], "S256");
    EXPECT_TRUE(q["device_name"].ends_with(" \u00b7 Vornak for Windows"));
    auto port = std::stoi(q["redirect_uri"].substr(17));
    EXPECT_GE(port, 20000);
    EXPECT_LE(port, 59999);

    f.clockSeconds += c.laterSeconds;
    EXPECT_TRUE(f.app->Navigation(c.url(q["redirect_uri"], q["state"]), false)) << "always cancelled";
    if (c.navigated == "#signin=failed") f.host->WaitFor(f.host->navigations);
    auto went = f.host->Take(f.host->navigations);
    if (c.navigated.empty()) {
      EXPECT_TRUE(went.empty());
    } else {
      EXPECT_EQ(went, std::vector<std::string>{f.app->HomeURL() + c.navigated});
    }
    // A pending sign-in answers a second, valid redirect; a finished one ignores it.
    f.clockSeconds -= c.laterSeconds;
    f.app->Navigation(q["redirect_uri"] + "?state=" + q["state"] + "&error=again", false);
    EXPECT_EQ(f.host->Take(f.host->navigations).size(), c.staysPending ? 1u : 0u);
    f.app->WaitForTasks();
  }
}

TEST(DesktopApp, LoopbackAddressesNeverLoad) {
  Fixture f("loopback");
  EXPECT_TRUE(f.app->Navigation("http://127.0.0.1:45535/callback?code=x&state=y", false));
  EXPECT_TRUE(f.app->Navigation("http://127.0.0.1:8080/", true));
  EXPECT_TRUE(f.host->Take(f.host->navigations).empty());
  EXPECT_TRUE(f.host->Take(f.host->external).empty());
  EXPECT_FALSE(f.app->Navigation("https://vornak.app/student/dashboard.php", true));
  EXPECT_FALSE(f.app->Navigation("vornak://desktop/index.html#home", false));
  EXPECT_TRUE(f.app->Navigation("https://example.com/", true));
  EXPECT_EQ(f.host->Take(f.host->external), std::vector<std::string>{"https://example.com/"});
  f.app->NewWindow("https://www.vornak.app/help");
  EXPECT_EQ(f.host->Take(f.host->navigations), std::vector<std::string>{"https://www.vornak.app/help"});

  // Against a stand-in on loopback, its pages load (the sign-in page among them); other loopback
  // addresses, a pending sign-in's redirect included, are still caught.
  setenv("VORNAK_DESKTOP_DEV", "1", 1);
  Fixture dev("loopback-dev", "http://127.0.0.1:8787");
  EXPECT_FALSE(
      dev.app->Navigation("http://127.0.0.1:8787/desktop/authorize.php?client_id=vornak-desktop", false));
  EXPECT_FALSE(dev.app->Navigation("http://127.0.0.1:8787/student/dashboard.php", false));
  const std::string address = dev.app->beginSignIn();
  EXPECT_FALSE(dev.app->Navigation(address, false)) << "the sign-in page loads";
  auto query = ParseURL(address)->query;
  auto from = query.find("redirect_uri=") + 13;
  auto redirect = PercentDecode(query.substr(from, query.find('&', from) - from), true);
  ASSERT_TRUE(redirect);
  EXPECT_TRUE(dev.app->Navigation(*redirect + "?state=x&code=y", false));
  EXPECT_EQ(dev.host->Take(dev.host->navigations).back(), dev.app->HomeURL() + "#signin=invalid");
  EXPECT_TRUE(dev.app->Navigation("http://127.0.0.1:8788/", false));
  EXPECT_TRUE(dev.app->Navigation("http://127.0.0.1:8787@evil.example/", false));
  unsetenv("VORNAK_DESKTOP_DEV");
}

TEST(DesktopApp, LoopbackPort) {
  EXPECT_EQ(loopbackPort(0xFF, 0xFF), 45535);
  EXPECT_EQ(loopbackPort(0x00, 0x00), 20000);
  EXPECT_EQ(loopbackPort(0x9C, 0x3F), 59999);  // 39999
  EXPECT_EQ(loopbackPort(0x9C, 0x40), 20000);  // 40000
}

TEST(DesktopApp, OfflineStartWithoutASessionGoesToSignIn) {
  setenv("VORNAK_DESKTOP_DEV", "1", 1);
  Fixture f("start", "http://127.0.0.1:9");
  f.app->Start();
  ASSERT_TRUE(f.host->WaitFor(f.host->navigations));
  EXPECT_EQ(f.host->Take(f.host->navigations), std::vector<std::string>{f.app->HomeURL() + "#signin"});
  EXPECT_FALSE(f.app->online());
  ASSERT_TRUE(f.host->WaitFor(f.host->titles));
  EXPECT_EQ(f.host->Last(f.host->titles), "Vornak for Windows \u00b7 offline");
  f.app->Close();
}

}  // namespace
}  // namespace vornak::desktop

namespace vornak::desktop {
namespace {

TEST(DesktopApp, RenderStartRefusals) {
  Fixture f("render-refusals", "https://vornak.app", std::nullopt, true);
  const struct {
    std::string params, want;
  } cases[] = {
      {R"({"prod_id":1,"project_id":2,"preset":"gif","out_path":"/f/cut.gif"})", "choose a format"},
      {R"({"prod_id":0,"project_id":2,"preset":"mp4_1080","out_path":"/f/cut.mp4"})",
       "choose a cut to render"},
      {R"({"prod_id":1,"project_id":0,"preset":"mp4_1080","out_path":"/f/cut.mp4"})",
       "choose a cut to render"},
      {R"({"prod_id":1,"project_id":2,"preset":"mp4_1080","out_path":"/f/cut.mov"})",
       "choose where to save the film"},
      {R"({"prod_id":1,"project_id":2,"preset":"mp4_1080","out_path":"cut.mp4"})",
       "choose where to save the film"},
      {R"({"prod_id":1,"project_id":2,"preset":"mp4_1080","out_path":""})", "choose where to save the film"},
      {R"({"prod_id":1,"project_id":2,"preset":"mp4_1080","out_path":"/f/cut"})",
       "choose where to save the film"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(f.ErrorOf("renderStart", c.params), c.want);
  }
  EXPECT_TRUE(f.app->jobs().List().empty());
}

// Offline, a backed-up cut renders; the job's title takes the cut's, its result is the report
// with the backup's warning, and the extension matched whatever its case.
TEST(DesktopApp, RenderJobFromTheBackupWhileOffline) {
  Fixture f("render-job", "https://vornak.app", std::nullopt, true);
  const fs::path backup = f.root / "backup";
  ASSERT_TRUE(f.Call("settings", json{{"backup_root", backup.string()}, {"backup_hours", 6}}.dump()));
  const fs::path cuts = backup / "Productions" / "Shore (1)" / "Cuts";
  fs::create_directories(cuts);
  json model = {{"project_id", 2},
                {"title", "Quiet"},
                {"production", "Shore"},
                {"production_id", 1},
                {"seq", {{"rate", {25, 1}}, {"width", 320}, {"height", 180}}},
                {"tracks", {{{"id", "V1"}}}},
                {"items",
                 {{{"type", "title"},
                   {"track", "V1"},
                   {"start", 0},
                   {"in", 0},
                   {"out", 1},
                   {"text", "Quiet"},
                   {"enabled", true}}}},
                {"assets", json::array()}};
  std::ofstream(cuts / "Quiet (2).json") << json{{"project", {{"id", 2}}}, {"render_model", model}}.dump();
  const std::string out = (f.root / "Quiet.WAV").string();
  json job = f.Value("renderStart",
                     json{{"prod_id", 1}, {"project_id", 2}, {"preset", "wav"}, {"out_path", out}}.dump());
  EXPECT_EQ(job["kind"], "render");
  EXPECT_EQ(job["output"], out);
  f.app->WaitForTasks();
  auto done = f.app->jobs().Get(job["id"]);
  ASSERT_TRUE(done);
  EXPECT_EQ(JobStateWord(done->State), std::string("done")) << done->Message;
  EXPECT_EQ(done->Title, "Rendering Quiet");
  ASSERT_TRUE(done->Result);
  EXPECT_EQ((*done->Result)["warnings"],
            json::array({"Rendered from your last backup of this cut (you were offline)."}));
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(f.root / "data" / "render-work" / done->ID));

  // Not in the backup: the job fails with the offline sentence.
  json missing = f.Value(
      "renderStart", json{{"prod_id", 1}, {"project_id", 3}, {"preset", "wav"}, {"out_path", out}}.dump());
  f.app->WaitForTasks();
  auto failed = f.app->jobs().Get(missing["id"]);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Message, "this cut is not in your backup yet — connect to the internet to render it");
}

}  // namespace
}  // namespace vornak::desktop
