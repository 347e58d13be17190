/*
 * Drives a real App and checks what comes out of it: the answers of dispatch, the state view, the
 * scripts and titles handed to the window, and the queue file read back from disk. Most tests
 * build a Fixture, which puts an App on a fresh folder with an in-memory service, pipeline and
 * host and a hand-moved clock, so a pushed state goes out when the test advances that clock. Tests
 * set up the fakes' public fields first, then call the controller and read the same fields back.
 * The last test swaps in a real Processor, a slow service and the real clock to check the order of
 * shutdown.
 */
#include "ostrel/app/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/api/client.h"
#include "core/queue/processor.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using internal::fmtLen;
using internal::RateText;

// A service that answers from memory, standing in until the controller is wired to the client.
class FakeService : public ServicePort {
 public:
  std::optional<Tokens> tokens;
  ProductionList list;
  std::map<int64_t, std::vector<Folder>> folders;
  Status validate;
  bool end_session = false;  // Validate ends the session (the refresh was refused)
  std::vector<std::string> created;

  std::optional<Tokens> CurrentTokens() const override { return tokens; }
  void SetTokens(std::optional<Tokens> t) override { tokens = std::move(t); }
  std::string Site() const override { return "https://vornak.app"; }
  // Drops the tokens before it returns the status, so the caller finds a failed check and a
  // signed-out service together. With end_session false the same failure leaves the sign-in in
  // place, and StartNotices expects a different notice for each case.
  Status Validate(const Context&) override {
    if (end_session) tokens.reset();
    return validate;
  }
  Result<ProductionList> ProductionsDetail(const Context&) override { return list; }
  // A production with no entry gives an empty list, not an error, so a test fills in just the
  // productions whose folders it asks about.
  Result<std::vector<Folder>> Folders(const Context&, int64_t p) override { return folders[p]; }
  Result<Choices> ProductionTypes(const Context&) override {
    return Choices{{{"feature", "Feature film"}, {"doc", "Documentary"}}};
  }
  // Appends the new production to the list that ProductionsDetail returns, so a reload after
  // creating one still finds it. The id is 99 on each call and the type is ignored.
  Result<Production> CreateProduction(const Context&, const std::string& title, const std::string&) override {
    created.push_back(title);
    Production p{99, title, "owner", 0, 0};
    list.productions.push_back(p);
    return p;
  }
  void SignOut(const Context&) override { tokens.reset(); }
  // Fails on each call. Tests sign in by setting tokens directly, as Fixture::SignIn does.
  Result<Tokens> SignIn(const Context&, const std::function<Status(const std::string&)>&) override {
    return Fail("not used here");
  }
};

// Does no work on clips. Start counts each call, so a test can tell a start made by the controller
// from running being set by hand, which leaves starts at 0.
class FakePipeline : public PipelinePort {
 public:
  bool running = false;
  int starts = 0;
  void Start() override { running = true, ++starts; }
  void Pause() override { running = false; }
  bool Running() const override { return running; }
};

// Stands in for the window: it keeps each script, title and opened address, and answers the
// dialogs at once. Eval and SetTitle take mu because pushes and replies can come from the
// controller's tasks while the test thread reads.
class RecordingHost : public Host {
 public:
  std::mutex mu;
  std::vector<std::string> scripts, titles, opened;
  std::string picked_folder;
  void Eval(const std::string& s) override {
    std::lock_guard l(mu);
    scripts.push_back(s);
  }
  Status OpenExternal(const std::string& a) override {
    opened.push_back(a);
    return {};
  }
  // Fails for a path that is not on disk, so a request that opens a folder through here succeeds
  // only if that folder exists by then.
  Status OpenPath(const std::string& p) override {
    if (!fs::exists(p)) return Fail("that file or folder no longer exists");
    opened.push_back(p);
    return {};
  }
  std::string PickFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  // An empty picked_folder plays the user pressing Cancel. The count goes up before the hold runs,
  // so another thread can see that the dialog is open while this call is still blocked in it.
  std::string PickFolder(const std::string&, const std::string&) override {
    ++folder_dialogs;
    if (hold_folder_dialog) hold_folder_dialog();
    return picked_folder;
  }
  std::atomic<int> folder_dialogs = 0;
  std::function<void()> hold_folder_dialog;  // runs while the folder dialog is "open"
  std::string SaveFile(const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
    return {};
  }
  void SetTitle(const std::string& t) override {
    std::lock_guard l(mu);
    titles.push_back(t);
  }
  bool Confirm(const std::string&, const std::string&) override { return true; }

  // The events delivered so far, by name.
  std::vector<json> Events(const std::string& name) {
    std::lock_guard l(mu);
    std::vector<json> out;
    const std::string prefix = "window.vornakOstrel&&window.vornakOstrel._event(";
    for (const auto& s : scripts) {
      if (!s.starts_with(prefix)) continue;
      // Cuts off the prefix and the closing bracket, which leaves the one JSON argument: a script
      // ending in _event({"event":"toast","data":1}) gives {"event":"toast","data":1}. Text that
      // does not parse is skipped, so it shows up as an event missing from the count.
      auto e = ParseJSON(s.substr(prefix.size(), s.size() - prefix.size() - 1));
      if (e && GetString(*e, "event") == name) out.push_back((*e)["data"]);
    }
    return out;
  }
};

// A clock the test moves by hand; timers fire when it passes their time.
struct ManualClock {
  // Starts an hour after the clock's zero, the value App::lastPush_ begins with, so the first push
  // is far past the 200 ms limit and is due at once.
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point() + 1h;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers;
  PushClock Clock() {
    // Both functions hold a pointer to this clock, so it must stay where it is and outlive the App
    // that is given them.
    return PushClock{[this] { return t; },
                     [this](std::chrono::milliseconds d, std::function<void()> fn) {
                       // A timer is only stored here, even one with no delay. That is why tests
                       // follow push() with Advance(0ms) before they look for the event.
                       timers.emplace_back(t + d, std::move(fn));
                     }};
  }
  void Advance(std::chrono::milliseconds d) {
    t += d;
    // Starts the scan again after each timer that fires, because its function may add timers and
    // so move the vector's contents. The function is taken out and its entry erased before the
    // call for the same reason. Timers run in the order they were added, not by due time, and all
    // see the clock already at its new time.
    for (bool fired = true; fired;) {
      fired = false;
      for (size_t i = 0; i < timers.size(); ++i) {
        if (timers[i].first <= t) {
          auto fn = std::move(timers[i].second);
          timers.erase(timers.begin() + long(i));
          fn();
          fired = true;
          break;
        }
      }
    }
  }
};

// A request's answer as a tree: null for none, encoded text parsed back.
json AnswerValue(const std::optional<Answer>& answer) {
  if (!answer) return nullptr;
  // Both forms of answer become a tree, so tests compare them alike. Encoded text that is missing
  // or does not parse gives null, the same value as no answer at all.
  if (const auto* encoded = std::get_if<EncodedJSON>(&*answer))
    return encoded->text ? ParseJSON(*encoded->text).value_or(json()) : json();
  return std::get<json>(*answer);
}

// Everything one App needs, wired together. The shared pointers stay here as well as in the App's
// options, so a test can change what the service, pipeline and host do while the controller runs.
struct Fixture {
  TestDir folder;  // outlives the controller that writes in it
  fs::path dir = folder.path();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<FakePipeline> pipeline = std::make_shared<FakePipeline>();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  ManualClock clock;
  // Declared last and so destroyed first: the App's destructor drains its tasks, and those may
  // still use the clock, the host and the folder above. Keep it after them.
  std::unique_ptr<App> app;

  explicit Fixture(const std::string& name, const std::string& queue_json = "",
                   std::optional<Error> tools_error = std::nullopt)
      : folder("app-" + name) {
    // Must come before the App is made, which reads the queue file as it is built. The unnamed
    // stream closes at the end of the statement, so the whole text is on disk by then.
    if (!queue_json.empty()) std::ofstream(dir / "queue.json") << queue_json;
    // The default proxy folder is built from HOME; a fixed value gives the "/home/editor/Vornak
    // Proxies" that several expected texts contain, whoever runs the tests.
    setenv("HOME", "/home/editor", 1);
    AppOptions o;
    o.dir = dir;
    o.host = host;
    o.service = service;
    o.pipeline = pipeline;
    o.clock = clock.Clock();
    o.tools_error = std::move(tools_error);
    app = std::make_unique<App>(std::move(o));
  }
  // Puts tokens straight into the fake service without going through App::signIn. Nothing is
  // loaded by this, so a test that needs productions or folders calls loadProductions and
  // loadFolders itself.
  void SignIn() {
    service->tokens = Tokens{"a", "r", Time::Now(), Time::Now(), "  Test Editor ", "editor@example.com"};
  }
  // Calls dispatch directly, without the bridge's message and reply script. A failure becomes
  // {"error": text}, so one comparison covers a good answer and a refusal.
  json Call(const std::string& method, const json& params = json::object()) {
    auto r = app->dispatch(method, params);
    if (!r) return json{{"error", r.error().Message()}};
    return AnswerValue(*r);
  }
};

// While one request's dialog is open, a request for another is answered with a sentence saying
// so (never a second dialog, never a silent "cancelled"); once it closes, the next may open.
TEST(App, OneDialogAtATime) {
  Fixture f("one-dialog");
  f.SignIn();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Keeps the first dialog open until the test sets release. The flag is checked under the mutex,
  // so the signal is not lost if it is given before the wait begins.
  f.host->hold_folder_dialog = [&] {
    if (f.host->folder_dialogs > 1) return;  // a second dialog (the fault) does not hang the test
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  };
  f.host->picked_folder = (f.dir / "proxies").string();
  // Runs on a thread of its own because the call does not return until its dialog closes.
  std::thread first([&] { EXPECT_EQ(f.Call("proxyDirChange"), true); });
  // Waits until the first dialog is really open. Without this, one of the requests below could
  // open its dialog first and the refusals would not be certain.
  for (auto deadline = std::chrono::steady_clock::now() + 30s; f.host->folder_dialogs == 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first dialog never opened";
    std::this_thread::sleep_for(5ms);
  }
  // The list includes addFiles, which asks for files rather than a folder, to show that one gate
  // covers the different kinds of dialog.
  for (const char* method : {"proxyDirChange", "addFolder", "addFiles"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(f.Call(method), (json{{"error", "another dialog is open — finish it first"}}));
  }
  EXPECT_EQ(f.host->folder_dialogs, 1) << "a second dialog was shown";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The first request must be over before the lines below change the hold function and the picked
  // folder, since its thread reads both.
  first.join();
  f.host->hold_folder_dialog = nullptr;
  f.host->picked_folder.clear();
  EXPECT_EQ(f.Call("proxyDirChange"), nullptr);  // the next dialog opens, and is cancelled
  EXPECT_EQ(f.host->folder_dialogs, 2);
}

// A file that cannot be opened gives an empty string, so a missing golden file shows as a failed
// comparison.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lengths are rounded to whole seconds before they are split: 59.5 becomes 60 and so "1:00", while
// 3599.4 becomes 3599 and stays "59:59", just below the hour form. 3725.4 is 1 h, 2 min and 5 s.
TEST(App, ClipTexts) {
  const struct {
    double seconds;
    const char* want;
  } lengths[] = {{0, "0:00"},       {9.4, "0:09"},     {59.5, "1:00"},      {65, "1:05"},
                 {3599.4, "59:59"}, {3600, "1:00:00"}, {3725.4, "1:02:05"}, {36061, "10:01:01"}};
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(fmtLen(c.seconds), c.want);
  }
  // Rates show up to three decimals without trailing zeros: 30000/1001 is 29.97003 and reads
  // "29.97 fps", 24000/1001 reads "23.976 fps" and 12/5 reads "2.4 fps". A zero or negative
  // numerator, or a zero denominator, means unknown and gives no text.
  const struct {
    int64_t num, den;
    const char* want;
  } rates[] = {{25, 1, "25 fps"},
               {30000, 1001, "29.97 fps"},
               {24000, 1001, "23.976 fps"},
               {50, 2, "25 fps"},
               {12, 5, "2.4 fps"},
               {0, 1, ""},
               {25, 0, ""},
               {-25, 1, ""}};
  for (const auto& c : rates) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(RateText(c.num, c.den), c.want);
  }
}

TEST(App, StateViewGolden) {
  // The four clips are done, uploading, a duplicate and failed, and two of them have no info, so
  // unknown lengths are in the view too. The last size, 5368709120 bytes, is 5 GB and does not fit
  // in 32 bits. The preset of 900 is one the settings request ignores, here read from a saved
  // file.
  std::string items = R"({"items":[
    {"id":"d1","production_id":5,"production":"Night Shoot","path":"/cards/A001/C0001.MP4","rel_path":"C0001.MP4",
     "card_label":"A001","size":1048576,"stage":"done","status":"","progress":1,"attempts":0,
     "info":{"duration":3725.4,"width":3840,"height":2160,"frame_rate_num":30000,"frame_rate_den":1001,
             "timecode":"01:00:00;00","audio_channels":2,"has_video":true,"has_audio":true,
             "created_at":"","codec":"h264","make":"","model":""},
     "proxy_path":"/no/proxy.mp4","proxy_size":1536},
    {"id":"u1","production_id":5,"production":"Night Shoot","path":"/cards/A001/C0002.MP4","rel_path":"C0002.MP4",
     "card_label":"A001","size":512,"stage":"reserved","status":"Uploading 40%","progress":0.4,"attempts":0,
     "info":{"duration":65,"width":1920,"height":1080,"frame_rate_num":25,"frame_rate_den":1}},
    {"id":"x1","production_id":5,"production":"Night Shoot","path":"/cards/A001/C0003.MP4","rel_path":"C0003.MP4",
     "card_label":"A001","size":0,"stage":"duplicate","status":"","progress":0,"attempts":0},
    {"id":"f1","production_id":5,"production":"Night Shoot","path":"/cards/A001/C0004.MP4","rel_path":"C0004.MP4",
     "card_label":"","size":5368709120,"stage":"failed","status":"","error":"camera file missing","warning":"w",
     "progress":0,"attempts":3}],
    "settings":{"site":"https://vornak.app","preset_height":900,"keep_proxies":false,"production_id":5,
                "mode":"odd","folder_id":3}})";
  Fixture f("golden", items);
  f.SignIn();
  f.service->list.productions = {Production{5, "Night Shoot", "owner", 0, 0}};
  f.service->folders[5] = {Folder{3, "Day 1", 0}};
  ASSERT_TRUE(f.app->loadProductions());
  f.app->loadFolders(5);
  // Set before the view is taken because the word for an unfinished clip depends on it: with the
  // pipeline paused, u1 would read "waiting" and not "working".
  f.pipeline->running = true;
  f.app->queue().Update([](QueueData& d) {
    d.Items[1]->Status = {StatusKind::kUploading, 40};
    d.Items[1]->Progress = 0.4;
  });
  auto text = DumpJSON(f.app->State(), 1);
  ASSERT_TRUE(text);
  std::string golden_path = std::string(VORNAK_SOURCE_DIR) + "/ostrel/app/testdata/state_view.json";
  // With UPDATE_GOLDEN set, the file is rewritten just before it is compared, so the test then
  // passes whatever the view holds. Look through the changed file before keeping it.
  if (getenv("UPDATE_GOLDEN")) std::ofstream(golden_path) << *text;
  EXPECT_EQ(*text, ReadFile(golden_path));
}

// What the golden view leaves out: texts that need escapes, files that are there, the local
// and waiting words, the upgrade offer and the tools error; and the page gets the same text
// that a JSON encoder would write for the view.
TEST(App, StateViewTextsAndFiles) {
  const std::string odd_name = "Take \"7\" \\ é\t東京.MOV";
  TestDir files("app-texts");
  auto path = [&files](const std::string& name) { return (files / name).string(); };
  // Built as a tree and dumped, so the quotes, backslash, tab and control character in these names
  // are escaped correctly in the queue file.
  json items = json::array({
      json{{"id", "l1"},
           {"path", path("L001.MOV")},
           {"stage", "local"},
           {"size", 2048},
           {"proxy_path", path("L001_proxy.mp4")},
           {"proxy_size", 1024}},
      json{{"id", "w1"},
           {"path", path(odd_name)},
           {"card_label", "Card\x01 \"B\""},
           {"stage", "queued"},
           {"error", "line one\nline two"},
           {"proxy_path", path("gone.mp4")}},
      json{{"id", "w2"}, {"path", path("C0002.MOV")}, {"stage", "probed"}},
  });
  Fixture f("texts", json{{"items", items}}.dump(), Error("ffmpeg was not found next to Ostrel"));
  // Creates both files of l1 here and the clip of w1 below, and leaves out w1's proxy and w2's
  // clip, which gives the has_proxy and missing values expected further down. The App already
  // exists at this point, so the view has to look at the disk when it is built, not when the queue
  // is loaded.
  for (const char* name : {"L001.MOV", "L001_proxy.mp4"}) std::ofstream(path(name)) << "x";
  std::ofstream(path(odd_name)) << "x";
  f.SignIn();
  f.service->list.upgrade_required = true;
  f.service->list.upgrade_message = "Your plan has ended";
  f.service->list.pricing_url = "https://vornak.app/pricing";
  ASSERT_TRUE(f.app->loadProductions());

  json v = f.app->State();
  const struct {
    const char* id;
    std::string name, card, state, status, error;
    bool has_proxy, missing;
  } want[] = {
      {"l1", "L001.MOV", "", "local", "Proxy made", "", true, false},
      {"w1", odd_name, "Card\x01 \"B\"", "waiting", "Waiting", "line one\nline two", false, false},
      {"w2", "C0002.MOV", "", "waiting", "Waiting", "", false, true},
  };
  ASSERT_EQ(v["items"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const json& iv = v["items"][i];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(iv["name"], want[i].name);
    EXPECT_EQ(iv["card"], want[i].card);
    EXPECT_EQ(iv["state"], want[i].state);
    EXPECT_EQ(iv["status"], want[i].status);
    EXPECT_EQ(GetString(iv, "error"), want[i].error);
    EXPECT_EQ(iv["has_proxy"], want[i].has_proxy);
    EXPECT_EQ(iv["missing"], want[i].missing);
  }
  EXPECT_EQ(v["totals"],
            (json{{"done", 0}, {"failed", 0}, {"working", 0}, {"waiting", 2}, {"local", 1}, {"total", 3}}));
  EXPECT_EQ(v["upgrade"],
            (json{{"message", "Your plan has ended"}, {"pricing_url", "https://vornak.app/pricing"}}));
  EXPECT_EQ(v["tools_error"], "ffmpeg was not found next to Ostrel");
  // The sizes come from the queue (2048 and 1024 bytes), not from the one-byte files on disk. w1
  // names a proxy but has neither its file nor a size, and it is not counted as made.
  EXPECT_EQ(v["summary"], "3 clips · 1 proxy made · originals 2.0 KB → proxies 1.0 KB");

  // The `state` request answers with the text an encoder writes for this view.
  auto answer = f.app->dispatch("state", json::object());
  ASSERT_TRUE(answer && *answer);
  const auto* encoded = std::get_if<EncodedJSON>(&**answer);
  ASSERT_TRUE(encoded && encoded->text);
  // Compared as text, not as trees, so the escapes, number formats and key order of the directly
  // written view must match the encoder's as well.
  EXPECT_EQ(*encoded->text, *DumpJSON(v));
}

// A clip name that is not valid UTF-8 reaches the page with U+FFFD for the bad byte: the request
// is answered and the push sends the state, so one odd name never silences the page.
TEST(App, StateViewWithBadText) {
  Fixture f("bad-text", R"({"items":[{"id":"a","stage":"done","size":1}]})");
  // The byte E9 would begin a three-byte character in UTF-8, but a full stop follows it, so the
  // name is invalid. It is put in through Update because a JSON queue file is expected to be valid
  // UTF-8 itself.
  f.app->queue().Update([](QueueData& d) { d.Items[0]->Path = "/cards/caf\xe9.MOV"; });
  f.app->bridge().HandleMessage(R"({"id":1,"method":"state","params":{}})",
                                std::string(kOstrelOrigin) + "/index.html");
  // The request runs on a background task, so its reply script is there to read only after this
  // wait.
  f.app->bridge().WaitIdle();
  ASSERT_EQ(f.host->scripts.size(), 1u);
  EXPECT_NE(f.host->scripts[0].find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(f.host->scripts[0].find("caf\uFFFD.MOV"), std::string::npos);
  f.app->push();
  f.clock.Advance(0ms);
  ASSERT_FALSE(f.host->Events("state").empty());
  EXPECT_EQ(f.host->Events("state").back()["items"][0]["name"], "caf\uFFFD.MOV");
  EXPECT_EQ(f.host->titles.back(), "Vornak Ostrel — 1 of 1 clips in Vornak");
}

// Signed out and with no queue file, the view is made of defaults alone. The overall progress has
// to come out as 0 although there are no clips to divide by.
TEST(App, EmptyQueueView) {
  Fixture f("empty");
  json v = f.app->State();
  EXPECT_EQ(v["overall"], 0);
  EXPECT_EQ(v["summary"], "0 clips · 0 proxies made · originals 0 B → proxies 0 B");
  EXPECT_FALSE(v.contains("user"));
  EXPECT_FALSE(v.contains("review_url"));
  EXPECT_EQ(v["preset"], 720);
  EXPECT_EQ(v["proxy_dir"], "/home/editor/Vornak Proxies");
}

// A list of work that cannot be read is not lost: the notice says where it is kept, and the
// first save sets it aside before writing a fresh one.
TEST(App, UnreadableQueueFileIsKeptAndSaid) {
  Fixture f("damaged", R"({"items":[{"id":"half)");
  const std::string kept = (f.dir / "queue.json.damaged").string();
  EXPECT_EQ(f.app->State()["notice"],
            "Ostrel could not read its list of work, so it starts a new one; the old file is kept as " +
                kept + ".");
  EXPECT_EQ(f.app->State()["notice_kind"], "warn");
  // Close saves the queue, and this is the save that sets the unreadable file aside, so the kept
  // copy is read only after it.
  ASSERT_TRUE(f.app->Close());
  EXPECT_EQ(ReadFile(kept), R"({"items":[{"id":"half)");
  fs::remove_all(f.dir);
}

// The same clip with the same status reads "waiting" or "working" depending only on whether the
// pipeline runs. It has a proxy size but no proxy path, and the summary still counts one proxy
// made.
TEST(App, PausedClipsAreWaiting) {
  Fixture f("paused", R"({"items":[{"id":"u1","stage":"reserved","status":"x","size":1,"proxy_size":2}]})");
  f.app->queue().Update([](QueueData& d) { d.Items[0]->Status = {StatusKind::kUploading, 40}; });
  EXPECT_EQ(f.app->State()["items"][0]["state"], "waiting");
  f.pipeline->running = true;
  EXPECT_EQ(f.app->State()["items"][0]["state"], "working");
  EXPECT_EQ(f.app->State()["summary"], "1 clip · 1 proxy made · originals 1 B → proxies 2 B");
}

TEST(App, PushThrottle) {
  Fixture f("throttle");
  f.app->push();
  f.clock.Advance(0ms);
  EXPECT_EQ(f.host->Events("state").size(), 1u);  // at once
  // 49 pushes spread over 98 ms fold into a single pending one. The 101 ms below brings the time
  // to 199, where nothing may go out yet, and one more reaches the 200 ms limit.
  for (int i = 1; i < 50; ++i) {
    f.clock.Advance(2ms);
    f.app->push();
  }
  EXPECT_EQ(f.host->Events("state").size(), 1u);
  f.clock.Advance(101ms);  // 199 ms after the first
  EXPECT_EQ(f.host->Events("state").size(), 1u);
  f.clock.Advance(1ms);  // 200 ms after the first
  EXPECT_EQ(f.host->Events("state").size(), 2u);
  f.clock.Advance(1s);
  EXPECT_EQ(f.host->Events("state").size(), 2u);  // nothing left to send
  f.app->push();
  f.clock.Advance(0ms);
  EXPECT_EQ(f.host->Events("state").size(), 3u);  // long after the last: at once
}

TEST(App, AfterStateTitleToastAndBatchDone) {
  Fixture f("after", R"({"items":[
      {"id":"a","production_id":5,"production":"Night Shoot","stage":"proxied","size":1},
      {"id":"b","production_id":5,"production":"Night Shoot","stage":"proxied","size":1},
      {"id":"c","production_id":5,"production":"Night Shoot","stage":"proxied","size":1}]})");
  // The state has to be pushed once while clips are still unfinished: the end of a batch is
  // noticed at a later push, when no work is left. The second batch below is opened the same way,
  // with clips in the uploaded stage.
  f.app->push();
  f.clock.Advance(0ms);
  EXPECT_EQ(f.host->titles.back(), "Vornak Ostrel — 0 of 3 clips in Vornak");
  f.app->queue().Update([](QueueData& d) {
    for (auto& i : d.Items) i->Stage = StageKind::kLocal;
  });
  f.app->push();
  // 300 ms is more than the 200 ms between pushes, so each change is sent as its own state and is
  // not merged with the next one.
  f.clock.Advance(300ms);
  auto toasts = f.host->Events("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(
      toasts[0]["text"],
      "Proxies made: 3 clips in /home/editor/Vornak Proxies. Tick “Upload proxies to Video Review” and press "
      "Make proxies & upload to send them.");
  EXPECT_TRUE(f.host->Events("batch_done").empty());

  // A second batch that ends with clips in Vornak: batch_done, no toast.
  f.app->queue().Update([](QueueData& d) {
    for (auto& i : d.Items) i->Stage = StageKind::kUploaded;
  });
  f.app->push();
  f.clock.Advance(300ms);
  f.app->queue().Update([](QueueData& d) {
    // A failed clip ends the batch as a done one does. It is reported in the failed count, and the
    // title counts just the two that arrived. No production is chosen in the settings here, so the
    // name and the id 5 in the links come from the clips.
    d.Items[0]->Stage = StageKind::kDone;
    d.Items[1]->Stage = StageKind::kDone;
    d.Items[2]->Stage = StageKind::kFailed;
  });
  f.app->push();
  f.clock.Advance(300ms);
  EXPECT_EQ(f.host->Events("toast").size(), 1u);
  auto done = f.host->Events("batch_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (json{{"production", "Night Shoot"},
                           {"failed", 1},
                           {"review_url", "https://vornak.app/productions/video_review.php?id=5&arrived=1"},
                           {"cut_url", "https://vornak.app/productions/cut_room.php?id=5"}}));
  EXPECT_EQ(f.host->titles.back(), "Vornak Ostrel — 2 of 3 clips in Vornak");
}

// The start-up check has three outcomes: an error with the sign-in kept shows the service's own
// text, an ended session shows a fixed sentence in place of "refused" and starts nothing, and
// success leaves no notice and resumes waiting clips. The fakes are set up before Start because
// the check runs on a background task.
TEST(App, StartNotices) {
  {
    Fixture f("start-error");
    f.SignIn();
    f.service->validate = Fail("could not reach Vornak: timeout");
    f.app->Start();
    f.app->WaitForTasks();
    EXPECT_EQ(f.app->State()["notice"], "could not reach Vornak: timeout");
    EXPECT_EQ(f.app->State()["notice_kind"], "warn");
  }
  {
    Fixture f("start-ended", R"({"items":[{"id":"a","stage":"queued"}]})");
    f.SignIn();
    f.service->validate = Fail("refused");
    f.service->end_session = true;
    f.app->Start();
    f.app->WaitForTasks();
    EXPECT_EQ(f.app->State()["notice"], "Your Vornak sign-in has ended. Sign in again to carry on.");
    EXPECT_EQ(f.pipeline->starts, 0);
  }
  {
    Fixture f("start-ok", R"({"items":[{"id":"a","stage":"queued"}]})");
    f.SignIn();
    f.service->list.productions = {Production{7, "Only", "", 0, 0}};
    f.app->Start();
    f.app->WaitForTasks();
    EXPECT_EQ(f.app->State()["notice"], "");
    EXPECT_EQ(f.pipeline->starts, 1);  // resumed the waiting clip
    EXPECT_EQ(f.app->State()["productions"].size(), 1u);
  }
}

TEST(App, Requests) {
  Fixture f("requests");
  EXPECT_EQ(f.Call("start"), (json{{"error", "sign in to Vornak first"}}));
  EXPECT_EQ(f.pipeline->starts, 0);
  EXPECT_EQ(f.Call("pause"), true);
  EXPECT_EQ(f.Call("frobnicate"), (json{{"error", "unknown request \"frobnicate\""}}));
  EXPECT_EQ(f.Call("productionTypes"), (json{{"error", "sign in to Vornak first"}}));

  f.SignIn();
  f.service->list.productions = {Production{5, "Night Shoot", "owner", 0, 0}, Production{6, "Day", "", 0, 0}};
  f.service->folders[5] = {Folder{3, "Day 1", 0}};
  f.service->folders[6] = {Folder{4, "B", 0}};
  ASSERT_TRUE(f.app->loadProductions());
  EXPECT_EQ(f.app->queue().GetSettings().Production, 0);  // two listed: no choice made
  EXPECT_EQ(f.Call("chooseProduction", {{"id", 77}}), (json{{"error", "that production is not available"}}));
  EXPECT_EQ(f.Call("chooseProduction", {{"id", 5}}), true);
  // Folders of both productions are loaded, so when folder 4 is turned down below it is because it
  // belongs to production 6, not because it is unknown.
  f.app->loadFolders(5);
  f.app->loadFolders(6);

  // The rows run in order on one queue, and each expects what the earlier ones left: 540 from the
  // second row stays to the end. A value that is not accepted is passed over while the request
  // still answers true.
  const struct {
    const char* name;
    json params;
    int64_t preset, folder;
    std::string mode, asset;
    bool local_only;
  } settings[] = {
      {"preset 900 ignored", {{"preset", 900}}, 720, 0, "upload", "", false},
      {"valid preset", {{"preset", 540}}, 540, 0, "upload", "", false},
      {"upload false goes local-only", {{"upload", false}}, 540, 0, "upload", "", true},
      {"folder of another production ignored", {{"folder_id", 4}}, 540, 0, "upload", "", true},
      {"folder of this production", {{"folder_id", 3}, {"mode", "automatic"}}, 540, 3, "automatic", "", true},
      {"bad mode and asset type ignored",
       {{"mode", "x"}, {"asset_type", "nope"}},
       540,
       3,
       "automatic",
       "",
       true},
      {"asset type", {{"asset_type", "vfx"}, {"upload", true}}, 540, 3, "automatic", "vfx", false},
  };
  for (const auto& c : settings) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.Call("settings", c.params), true);
    // Loads the queue file afresh, so a setting changed only in memory would fail here.
    Settings s = LoadQueue(f.dir)->GetSettings();  // saved
    EXPECT_EQ(s.Preset, c.preset);
    EXPECT_EQ(s.FolderID, c.folder);
    EXPECT_EQ(s.Mode.Word(), c.mode);
    EXPECT_EQ(s.AssetType, c.asset);
    EXPECT_EQ(s.LocalOnly, c.local_only);
  }
  EXPECT_EQ(f.Call("chooseProduction", {{"id", 5}}), true);
  EXPECT_EQ(f.app->queue().GetSettings().FolderID, 3);  // same production keeps the folder
  // Folder 3 belongs to production 5, so choosing another production has to clear it, or clips
  // would be sent to a folder that is not theirs.
  EXPECT_EQ(f.Call("chooseProduction", {{"id", 6}}), true);
  EXPECT_EQ(f.app->queue().GetSettings().FolderID, 0);

  EXPECT_EQ(f.Call("createProduction", {{"title", "   "}}), (json{{"error", "give the production a title"}}));
  EXPECT_EQ(f.Call("createProduction", {{"title", std::string(256, 't')}}),
            (json{{"error", "that title is too long"}}));
  std::string accented;  // 255 characters of two bytes each: within the limit
  for (int i = 0; i < 255; ++i) accented += "é";
  EXPECT_EQ(f.Call("createProduction", {{"title", accented + "é"}}),
            (json{{"error", "that title is too long"}}));
  EXPECT_EQ(f.Call("createProduction", {{"title", "\u00A0\u3000"}}),
            (json{{"error", "give the production a title"}}));
  // The title is trimmed before it is measured: 257 characters arrive, and the 255 left without
  // the no-break spaces are just within the limit. Counting bytes would give 510 and refuse it.
  EXPECT_EQ(f.Call("createProduction", {{"title", "\u00A0" + accented + "\u00A0"}})["title"], accented);
  json made = f.Call("createProduction", {{"title", std::string(255, 't')}, {"type", "feature"}});
  EXPECT_EQ(made["id"], 99);
  // Creating a production also makes it the chosen one.
  EXPECT_EQ(f.app->queue().GetSettings().Production, 99);
  EXPECT_EQ(f.Call("productionTypes"),
            json::parse(R"([{"key":"feature","label":"Feature film"},{"key":"doc","label":"Documentary"}])"));

  EXPECT_EQ(
      f.Call("showProxy", {{"id", "zz"}}),
      (json{
          {"error",
           "this clip has no proxy on this computer (proxies made before 3.0 were removed once uploaded)"}}));
  EXPECT_EQ(f.Call("showFile", {{"id", "zz"}}), (json{{"error", "that clip is no longer listed"}}));
  EXPECT_EQ(f.Call("open", {{"url", "https://evil.example/x"}}),
            (json{{"error", "Ostrel only opens Vornak pages"}}));
  EXPECT_EQ(f.Call("open", {{"url", "::"}}), (json{{"error", "that link is not valid"}}));
  // The host name is compared without regard to case, and the address is passed on just as the
  // page wrote it.
  EXPECT_EQ(f.Call("open", {{"url", "https://VORNAK.app/productions/x"}}), true);
  EXPECT_EQ(f.host->opened.back(), "https://VORNAK.app/productions/x");

  // Nothing has made this folder yet. The choice is accepted and saved all the same, and the
  // folder must exist once proxyDirOpen has answered.
  f.host->picked_folder = (f.dir / "proxies-here").string();
  EXPECT_EQ(f.Call("proxyDirChange"), true);
  EXPECT_EQ(LoadQueue(f.dir)->GetSettings().ProxyDir, f.host->picked_folder);
  EXPECT_EQ(f.Call("proxyDirOpen"), true);
  EXPECT_TRUE(fs::is_directory(f.host->picked_folder));
  // Opening again leaves a team folder's group write and setgid alone.
  fs::permissions(f.host->picked_folder, fs::perms(02770), fs::perm_options::replace);
  EXPECT_EQ(f.Call("proxyDirOpen"), true);
  EXPECT_EQ(fs::status(f.host->picked_folder).permissions(), fs::perms(02770));
  f.host->picked_folder.clear();
  EXPECT_EQ(f.Call("proxyDirChange"), nullptr);

  EXPECT_EQ(f.Call("signOut"), true);
  EXPECT_FALSE(f.service->tokens.has_value());
  EXPECT_EQ(f.app->State()["productions"], json::array());
}

// While the pipeline runs, a clip it may be working on cannot be removed, but failed and finished
// ones can. removeMany skips what it cannot remove and answers how many went: of a, b, c and an
// unknown id, that is 2.
TEST(App, RemoveWhileRunning) {
  Fixture f(
      "remove",
      R"({"items":[{"id":"a","stage":"proxied"},{"id":"b","stage":"failed"},{"id":"c","stage":"done"}]})");
  f.pipeline->running = true;
  EXPECT_EQ(f.Call("remove", {{"id", "a"}}),
            (json{{"error", "pause first to remove a clip that is still being prepared or uploaded"}}));
  // The refusal of "a" and the unknown ids are not counted.
  EXPECT_EQ(f.Call("removeMany", {{"ids", {"a", "b", "c", "nope"}}}), 2);
  EXPECT_EQ(f.Call("removeMany", {{"ids", {"nope", "b", "gone"}}}), 0);
  ASSERT_EQ(LoadQueue(f.dir)->Snapshot().size(), 1u);
  f.pipeline->running = false;
  EXPECT_EQ(f.Call("remove", {{"id", "a"}}), true);
  EXPECT_TRUE(LoadQueue(f.dir)->Snapshot().empty());
}

// A retry puts the clip back at its resume_stage, here analysed, so finished steps are not done
// again. It starts the pipeline only when signed in; otherwise the clip waits in the queue.
TEST(App, RetryStartsWhenSignedIn) {
  Fixture f("retry", R"({"items":[{"id":"a","stage":"failed","resume_stage":"analysed","attempts":3}]})");
  EXPECT_EQ(f.Call("retry", {{"id", "a"}}), true);
  EXPECT_EQ(f.pipeline->starts, 0);  // signed out: queued, not started
  EXPECT_EQ(f.app->queue().Snapshot()[0].Stage, StageKind::kAnalysed);
  f.SignIn();
  f.app->queue().Update([](QueueData& d) { d.Items[0]->Stage = StageKind::kFailed; });
  EXPECT_EQ(f.Call("retryFailed"), true);
  EXPECT_EQ(f.pipeline->starts, 1);
}

// The saved production 42 is not among those the service lists. With a single one listed, that one
// is chosen and saved in its place; with two, as in Requests, no choice is made.
TEST(App, LoadProductionsChoosesTheOnlyOne) {
  Fixture f("only", R"({"items":null,"settings":{"production_id":42}})");
  f.SignIn();
  f.service->list.productions = {Production{7, "Only", "", 0, 0}};
  ASSERT_TRUE(f.app->loadProductions());
  EXPECT_EQ(LoadQueue(f.dir)->GetSettings().Production, 7);
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

// Writes a file of exactly the given size, which Relink needs because it compares sizes. The
// content is no real video, so finding footage here rests on file names.
void MakeClip(const fs::path& p, size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'c');
}

struct FootageFixture : Fixture {
  fs::path card;
  explicit FootageFixture(const std::string& name) : Fixture(name) {
    SignIn();
    service->list.productions = {Production{5, "Night Shoot", "owner", 0, 0}, Production{6, "Day", "", 0, 0}};
    (void)app->loadProductions();
    // Two productions are listed, so loading them chooses none, and the tests that add footage
    // need one chosen.
    app->queue().Update([](QueueData& d) { d.Settings.Production = 5; });
    card = dir / "cards" / "A001";
    MakeClip(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", 70000);
    MakeClip(card / "PRIVATE/M4ROOT/CLIP/C0002.MP4", 80000);
    // A macOS companion file with a video file's extension. It must not be taken for a clip, which
    // is why the tests expect 2 clips from three files.
    MakeClip(card / "PRIVATE/M4ROOT/CLIP/._C0002.MP4", 80000);
  }
};

TEST(Footage, PrepareAndConfirm) {
  FootageFixture f("footage");
  f.service->tokens.reset();
  EXPECT_EQ(ErrorText(f.app->prepareAdd({f.card.string()})), "sign in to Vornak before adding footage");
  f.SignIn();
  // 77 is not in the loaded list, so it counts as no choice, although the settings hold a number.
  f.app->queue().Update([](QueueData& d) { d.Settings.Production = 77; });
  EXPECT_EQ(ErrorText(f.app->prepareAdd({f.card.string()})),
            "choose the production these clips belong to first");
  f.app->queue().Update([](QueueData& d) { d.Settings.Production = 5; });
  EXPECT_EQ(ErrorText(f.app->prepareAdd({(f.dir / "cards").string() + "/nothing", f.dir.string() + "/x"})),
            "no video files were found in nothing, x");

  // The folder and a file inside it: each file once.
  auto add = f.app->prepareAdd({f.card.string(), (f.card / "PRIVATE/M4ROOT/CLIP/C0001.MP4").string()});
  ASSERT_TRUE(add) << add.error().Message();
  EXPECT_EQ(add->Clips, 2);
  EXPECT_EQ(add->Suggested, "A001");
  // Several paths are described by their number, while the single folder prepared further down is
  // described by its name, "A001".
  EXPECT_EQ(add->Where, "2 files");
  EXPECT_EQ(add->Token.size(), 32u);
  EXPECT_EQ(add->ToJSON()["Found"][0]["RelPath"], "PRIVATE/M4ROOT/CLIP/C0001.MP4");

  // The name is trimmed and then cut to 100 characters, so 150 letters become 100 and the request
  // still succeeds.
  auto done = f.app->confirmAdd(add->Token, "  " + std::string(150, 'N') + " ");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["added"], 2);
  EXPECT_EQ((*done)["skipped"], 0);
  EXPECT_EQ((*done)["card"], std::string(100, 'N'));
  EXPECT_EQ((*done)["production"], "Night Shoot");
  EXPECT_EQ(f.pipeline->starts, 1);
  EXPECT_EQ(ErrorText(f.app->confirmAdd(add->Token, "x")), "add the footage again");  // once only

  // The same card under the same name again: everything skipped.
  auto again = f.app->prepareAdd({f.card.string()});
  EXPECT_EQ(again->Where, "A001");
  // Uses the name as it was shortened the first time. The clips are recognised as already listed
  // under that card, so none is added twice.
  auto twice = f.app->confirmAdd(again->Token, std::string(100, 'N'));
  EXPECT_EQ((*twice)["added"], 0);
  EXPECT_EQ((*twice)["skipped"], 2);
  EXPECT_EQ(f.app->queue().Snapshot().size(), 2u);
  // An empty name takes the suggested one (and, as another card, adds the clips under it).
  auto third = f.app->confirmAdd(f.app->prepareAdd({f.card.string()})->Token, "   ");
  EXPECT_EQ((*third)["card"], "A001");
  EXPECT_EQ(f.app->queue().Snapshot().back().CardLabel, "A001");
}

TEST(Footage, RequestsAndDrop) {
  FootageFixture f("footage-requests");
  f.host->picked_folder = f.card.string();
  json pending = f.Call("addFolder");
  ASSERT_TRUE(pending.contains("token")) << pending;
  // Cancelling forgets the token, so a later confirmation gets the same answer as one for a token
  // already used.
  EXPECT_EQ(f.Call("cancelAdd", {{"token", pending["token"]}}), true);
  EXPECT_EQ(f.Call("confirmAdd", {{"token", pending["token"]}, {"name", "A"}}),
            (json{{"error", "add the footage again"}}));
  f.host->picked_folder.clear();
  EXPECT_EQ(f.Call("addFolder"), nullptr);

  // In automatic mode, confirming the footage also sends the page an rc_offer event with the
  // production's id, which is checked at the end.
  f.app->queue().Update([](QueueData& d) { d.Settings.Mode = ProxyModeKind::kAutomatic; });
  // A drop has no request waiting for an answer, so its result reaches the page as an event:
  // "pending" when clips were found, a warning toast when there were none.
  f.app->Dropped(f.card.string());
  f.app->Dropped((f.dir / "empty-nothing").string());
  auto pendings = f.host->Events("pending");
  ASSERT_EQ(pendings.size(), 1u);
  EXPECT_EQ(pendings[0]["clips"], 2);
  auto toasts = f.host->Events("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], (json{{"kind", "warn"}, {"text", "No video files were found in empty-nothing"}}));
  EXPECT_EQ(f.Call("confirmAdd", {{"token", pendings[0]["token"]}, {"name", "Cam A"}})["added"], 2);
  ASSERT_EQ(f.host->Events("rc_offer").size(), 1u);
  EXPECT_EQ(f.host->Events("rc_offer")[0], (json{{"production_id", 5}}));
}

TEST(Footage, MakeAndUpload) {
  Fixture f("make-upload", R"({"items":[{"id":"l1","stage":"local"},{"id":"l2","stage":"local"},
      {"id":"f1","stage":"failed","resume_stage":"analysed"}],"settings":{"local_only":true}})");
  f.SignIn();
  // An empty list of ids means all clips. In local-only mode the two local ones still stay where
  // they are, and only the failed one is retried.
  EXPECT_EQ(f.Call("makeAndUpload", {{"ids", json::array()}}), (json{{"sent", 0}, {"retried", 1}}));
  f.app->queue().Update([](QueueData& d) { d.Settings.LocalOnly = false; });
  // Naming l2 leaves l1 local. l2 moves to the proxied stage, from which it goes on to upload.
  EXPECT_EQ(f.Call("makeAndUpload", {{"ids", {"l2"}}}), (json{{"sent", 1}, {"retried", 0}}));
  auto items = f.app->queue().Snapshot();
  EXPECT_EQ(items[0].Stage, StageKind::kLocal);
  EXPECT_EQ(items[1].Stage, StageKind::kProxied);
  EXPECT_EQ(items[2].Stage, StageKind::kAnalysed);
}

TEST(Footage, Relink) {
  Fixture f("relink");
  fs::path moved = f.dir / "moved";
  MakeClip(moved / "copy/C0001.MP4", 100);       // right name and size
  MakeClip(moved / "A001/CLIP/C0001.MP4", 100);  // also under the clip's own folders
  MakeClip(moved / "other/C0001.MP4", 99);       // wrong size
  MakeClip(moved / "x/C0009.MP4", 5);
  // Clip a has two files of the right name and size to choose from. The one under A001/CLIP shares
  // more of the clip's old path than the one under copy, so it must win. Clip b has no file of its
  // name there and stays missing.
  f.app->queue().Update([&](QueueData& d) {
    auto a = std::make_shared<Item>();
    a->ID = "a";
    a->Path = "/gone/A001/CLIP/C0001.MP4";
    a->RelPath = "CLIP/C0001.MP4";
    a->Size = 100;
    auto b = std::make_shared<Item>();
    b->ID = "b";
    b->Path = "/gone/C0002.MP4";
    b->Size = 1;
    d.Items = {a, b};
  });
  f.host->picked_folder.clear();
  EXPECT_EQ(f.Call("relink"), nullptr);  // cancelled
  f.host->picked_folder = moved.string();
  EXPECT_EQ(f.Call("relink"), (json{{"relinked", 1}, {"missing", 1}, {"checked", 2}}));
  EXPECT_EQ(f.app->queue().Snapshot()[0].Path, (moved / "A001/CLIP/C0001.MP4").string());
  EXPECT_EQ(LoadQueue(f.dir)->Snapshot()[0].Path, (moved / "A001/CLIP/C0001.MP4").string());
}

// A service whose answers come only as the window closes: each call waits until its context
// ends, then a moment more, and answers as though the reply had already been on its way.
class LateService : public FakeService {
 public:
  Status Validate(const Context& ctx) override {
    Late(ctx);
    return FakeService::Validate(ctx);
  }
  Result<ProductionList> ProductionsDetail(const Context& ctx) override {
    Late(ctx);
    return FakeService::ProductionsDetail(ctx);
  }
  Result<std::vector<Folder>> Folders(const Context& ctx, int64_t p) override {
    Late(ctx);
    return FakeService::Folders(ctx, p);
  }

 private:
  // Ignoring the cancelled context for another 100 ms is the point: a Close that cancelled the
  // tasks without waiting for them would return while these calls were still under way.
  static void Late(const Context& ctx) {
    while (!ctx.Done()) ctx.Sleep(1s);
    std::this_thread::sleep_for(100ms);
  }
};

// Closing the window while the page's requests and the start-up check still wait for the
// service: closing waits for them, a request that arrives afterwards is not run, and once the
// controller is gone nothing it started still runs. The start-up check resumes the clip
// pipeline as it ends, so a controller that stopped the pipeline before its requests and tasks
// were done would leave it running with a change callback into freed memory.
TEST(App, CloseWhileSlowRequestsRun) {
  TestDir folder("app-close-slow");
  const fs::path dir = folder.path();
  std::ofstream(dir / "queue.json")
      << R"({"items":[{"id":"a","path":"/cards/gone/C0001.MOV","stage":"queued"}]})";
  const Tokens tokens{"a", "r", Time::Now(), Time::Now(), "Test Editor", "editor@example.com"};
  auto client = NewClient("https://vornak.app", tokens);
  ProcessorOptions processing;
  processing.retry_unit = 1h;  // the missing clip's retry waits until the pipeline is paused
  // A real Processor, not the fake, because it has work of its own and calls back into the
  // controller when something changes. A start that came too late would then do real harm, which a
  // counter could not show.
  auto processor = std::make_shared<Processor>(*client, Tools{}, dir, processing);
  auto service = std::make_shared<LateService>();
  service->tokens = tokens;
  service->list.productions = {Production{5, "Night Shoot", "owner", 0, 0}};
  auto host = std::make_shared<RecordingHost>();
  // No clock is set, so unlike in the fixture the pushes run on the steady clock and a timer
  // thread, and closing has to deal with those too.
  AppOptions o;
  o.dir = dir;
  o.host = host;
  o.service = service;
  o.pipeline = processor;
  auto app = std::make_unique<App>(std::move(o));

  const std::string page = std::string(kOstrelOrigin) + "/index.html";
  auto request = [](int id) {
    return "{\"id\":" + std::to_string(id) + ",\"method\":\"refresh\",\"params\":{}}";
  };
  app->Start();
  // At most 16 tasks run at once (kTaskThreads), so with the service blocked at least 84 of these
  // requests are still in line when Close is called. They must be run and answered as well, not
  // dropped.
  for (int id = 1; id <= 100; ++id) app->bridge().HandleMessage(request(id), page);
  app->Close();
  app->bridge().HandleMessage(request(101), page);
  // Destroys the controller before the checks, so anything it left running would already be
  // working on freed memory. The processor and the host are still held here and can be asked
  // afterwards.
  app.reset();

  EXPECT_FALSE(processor->Running()) << "the pipeline was started again after the controller stopped it";
  std::set<int64_t> answered;
  std::vector<json> refused;
  {
    std::lock_guard lock(host->mu);
    const std::string prefix = "window.vornakOstrel&&window.vornakOstrel._reply(";
    for (const auto& s : host->scripts) {
      if (!s.starts_with(prefix)) continue;
      auto reply = ParseJSON(s.substr(prefix.size(), s.size() - prefix.size() - 1));
      ASSERT_TRUE(reply) << s;
      // Ids go into a set, so a request answered twice would not make up for one that got no
      // answer.
      if ((*reply)["ok"] == true)
        answered.insert(GetInt(*reply, "id"));
      else
        refused.push_back(*reply);
    }
  }
  EXPECT_EQ(answered.size(), 100u) << "every request that was running when the window closed is answered";
  EXPECT_FALSE(answered.contains(101)) << "a request after closing was run";
  // The one after closing is answered at once, so the page never waits for it.
  EXPECT_EQ(refused, (std::vector<json>{{{"id", 101}, {"ok", false}, {"error", "Ostrel is closing"}}}));
}

}  // namespace
}  // namespace vornak
