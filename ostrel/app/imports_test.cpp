// The controller's timeline import on the real client and pipeline: the page's three steps
// (open, look in another folder, confirm), their errors, and the imports in the state view.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/media/testclips.h"
#include "core/queue/processor.h"
#include "core/session/session.h"
#include "core/testing/devservice.h"
#include "ostrel/app/app.h"
#include "ostrel/app/service.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// A window whose pickers answer what the test lined up, in order ("" = cancelled).
class PickerHost : public Host {
 public:
  void Eval(const std::string&) override {}
  Status OpenExternal(const std::string&) override { return {}; }
  Status OpenPath(const std::string&) override { return {}; }
  std::string PickFile(const std::string& title, const std::string& label,
                       const std::string& pattern) override {
    // The arguments are joined with a bar, so a test can check title, label and pattern in one
    // comparison.
    asked.push_back(title + "|" + label + "|" + pattern);
    return next();
  }
  std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string& title, const std::string&) override {
    asked.push_back(title);
    return next();
  }
  std::string SaveFile(const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
    return "";
  }
  void SetTitle(const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return false; }

  // Each picker call takes the front answer and adds a line to asked, whether it picks a file or a
  // folder.
  std::vector<std::string> answers, asked;

 private:
  std::string next() {
    // With no answers left the picker counts as cancelled, so an unplanned dialog cannot hang a
    // test.
    if (answers.empty()) return "";
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

// An FCPXML timeline: two main clips and a cutaway from three media files.
std::string Timeline3(const std::string& one, const std::string& two, const std::string& three) {
  auto asset = [](const char* id, const std::string& path) {
    return std::string("<asset id=\"") + id + "\" name=\"" + id +
           "\" start=\"0s\" hasVideo=\"1\" src=\"file://" + path + "\"/>";
  };
  // On the main track "one" fills seconds 0 to 2 and "two" seconds 2 to 4; "three" is nested in
  // "one" on lane 1, which makes it the cutaway. The title brings no media and must produce a
  // warning, and the escaped ampersand checks that the project name is decoded.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcpxml version=\"1.11\"><resources>"
         "<format id=\"f1\" frameDuration=\"1/25s\"/>" +
         asset("r1", one) + asset("r2", two) + asset("r3", three) +
         "</resources><library><event name=\"E\"><project name=\"Reel &amp; 1\"><sequence format=\"f1\" "
         "tcStart=\"0s\"><spine>"
         "<asset-clip ref=\"r1\" offset=\"0s\" start=\"1s\" duration=\"2s\" name=\"one\">"
         "<asset-clip ref=\"r3\" lane=\"1\" offset=\"1s\" duration=\"1s\" name=\"three\"/></asset-clip>"
         "<asset-clip ref=\"r2\" offset=\"2s\" duration=\"2s\" name=\"two\"/>"
         "<title name=\"T\" offset=\"4s\" duration=\"1s\"/>"
         "</spine></sequence></project></event></library></fcpxml>";
}

// Runs each test against a local DevService with a real client, pipeline and controller; only the
// window is replaced, by PickerHost. Tests talk to the controller mostly through Request, as the
// page does.
class ImportFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = DevService::Start();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(*s);
    // Set before the service client is opened below, with the user's data folder moved inside the
    // test folder and the site address pointing to the DevService.
    setenv("XDG_DATA_HOME", (dir / "user").c_str(), 1);
    setenv("VORNAK_DESKTOP_DEV", "1", 1);
    setenv("VORNAK_SITE", (svc->URL() + "/").c_str(), 1);
    auto reply = svc->SignInAs();
    ASSERT_TRUE(reply);
    SaveSession(dir, tokensFromResponse(*reply, std::nullopt));
    // The session and this queue file must be on disk before the App is made. The queue starts
    // without items and with production 101 chosen, which the service lists as "The Long Shore".
    std::ofstream(dir / "queue.json") << json{{"items", nullptr}, {"settings", {{"production_id", 101}}}};
    AppOptions o;
    o.dir = dir;
    o.host = host;
    service = OpenOstrelService(dir);
    proc = std::make_shared<Processor>(service->client(), testclips::TestTools(), dir);
    o.service = service;
    o.pipeline = proc;
    app = std::make_unique<App>(std::move(o));
    app->Start();
    // Lets the start-up tasks finish, so a test does not race with them.
    app->WaitForTasks();
  }
  void TearDown() override {
    // The App goes first, while its folder and the environment it was started with still exist.
    app.reset();
    fs::remove_all(dir);
    unsetenv("VORNAK_SITE");
    unsetenv("VORNAK_DESKTOP_DEV");
    unsetenv("XDG_DATA_HOME");
  }
  // The content depends on the file name alone, so two files of the same name in different folders
  // are equal in size and bytes, and only their folders tell them apart.
  std::string Media(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "bytes of " << p.filename().string();
    return p.string();
  }
  // Turns an answer into json as the page would see it: an error becomes an object with its
  // message, an empty answer null. An answer of another type is marked "unexpected", so it fails
  // the comparison without throwing.
  json Request(const std::string& method, const json& params = json::object()) {
    DispatchResult r = app->dispatch(method, params);
    if (!r) return json{{"error", r.error().Message()}};
    if (!r->has_value()) return nullptr;
    auto* j = std::get_if<json>(&**r);
    return j ? *j : json{{"unexpected", true}};
  }

  std::unique_ptr<DevService> svc;
  // Declared before dir, because members are initialised in this order and dir takes its path from
  // here.
  TestDir folder_{"ostrel-import"};
  fs::path dir = folder_.path();
  std::shared_ptr<PickerHost> host = std::make_shared<PickerHost>();
  std::shared_ptr<ClientService> service;
  std::shared_ptr<Processor> proc;
  std::unique_ptr<App> app;
};

TEST_F(ImportFlowTest, OpenFindAndConfirm) {
  std::string here = Media(dir / "A001" / "here.mov");
  // Named in capitals on disk while the timeline says moved.mov, so finding it also shows that
  // letter case is ignored.
  fs::path moved = dir / "drive" / "Day 2" / "MOVED.MOV";
  Media(moved);
  fs::path doc = dir / "edit.fcpxml";
  // One file is where the timeline says, one exists nowhere, and one lies in a folder that is
  // searched only after importFind. That gives 2 missing at first and 1 later.
  std::ofstream(doc) << Timeline3(here, "/Volumes/Other/gone.mov", "/Volumes/Card/moved.mov");

  host->answers = {doc.string()};
  json first = Request("importOpen");
  ASSERT_FALSE(first.contains("error")) << first;
  EXPECT_EQ(
      host->asked[0],
      "Choose a timeline exported from Resolve, Final Cut Pro or Premiere Pro|Timelines|*.fcpxml;*.xml");
  const std::string token = first["token"];
  EXPECT_EQ(token.size(), 32u);
  // The token differs on each run, so it is checked for length and then removed before the whole
  // summary is compared.
  first.erase("token");
  EXPECT_EQ(first, (json{{"name", "Reel & 1"},
                         {"app", "Final Cut Pro"},
                         {"main", 2},
                         {"cutaways", 1},
                         {"media", 3},
                         {"missing", 2},
                         {"example", "gone.mov"},  // clips by track, then position
                         {"warnings", {"1 title left out (Vornak imports video clips only)."}},
                         {"production", "The Long Shore"}}));

  // The folder above "Day 2" is picked, so the search has to go down into subfolders.
  host->answers = {(dir / "drive").string()};
  json found = Request("importFind", {{"token", token}});
  EXPECT_EQ(host->asked.back(), "Folder or drive with the timeline's media");
  EXPECT_EQ(found["missing"], 1);
  EXPECT_EQ(found["example"], "gone.mov");
  host->answers = {""};  // a cancelled picker adds nothing and answers the summary as it is
  EXPECT_EQ(Request("importFind", {{"token", token}})["missing"], 1);

  json confirmed = Request("importConfirm", {{"token", token}});
  ASSERT_FALSE(confirmed.contains("error")) << confirmed;
  // Two of the three clips have media: the main clip "one" and the cutaway "three".
  EXPECT_EQ(confirmed, (json{{"queued", 2}, {"already", 0}}));
  // The confirmation has used up the token, so neither step accepts it again.
  EXPECT_EQ(Request("importConfirm", {{"token", token}}), (json{{"error", "choose the timeline again"}}));
  EXPECT_EQ(Request("importFind", {{"token", token}}), (json{{"error", "choose the timeline again"}}));

  auto items = app->queue().Snapshot();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Path, here);
  EXPECT_EQ(items[1].Path, moved.string()) << "the moved file is queued where it was found";
  auto imports = app->queue().Snapshot2Imports();
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].Clips.size(), 2u) << "the clip of the missing file is left out";
  EXPECT_EQ(imports[0].Warnings.back(),
            "1 media file(s) were not found on this computer; their clips were left out.");

  // The confirmation started the pipeline, so it is paused and waited for before the state is
  // read; otherwise the import could change in the meantime.
  proc->Pause();
  proc->Wait();
  json view = app->State()["imports"];
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0]["id"], imports[0].ID);
  EXPECT_EQ(view[0]["name"], "Reel & 1");
  EXPECT_EQ(view[0]["production"], "The Long Shore");
  EXPECT_EQ(view[0]["status"], "waiting");
  EXPECT_EQ(view[0]["project_url"], "");
  // Gathered in the order the object holds them, so the check covers the sequence of the fields as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : view[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "production", "status", "detail", "project_url"}));
}

// Every card names its clips C0001.MP4: each clip gets its own card's copy (the folders decide),
// and a name the folders cannot tell apart is never guessed: it is listed, then left out.
TEST_F(ImportFlowTest, SameNamesOnSeveralCards) {
  // The last two folders, A001/CLIP and A002/CLIP, match those in the timeline, which is enough to
  // pair each clip with its own copy.
  fs::path a = dir / "drive" / "A001" / "CLIP" / "C0001.MP4";
  fs::path b = dir / "drive" / "A002" / "CLIP" / "C0001.MP4";
  Media(a), Media(b);
  // Both copies of C0002.MP4 share only the DCIM folder with the timeline's path; neither Backup
  // nor Copy matches Untitled, so they tie.
  Media(dir / "drive" / "Backup" / "DCIM" / "C0002.MP4");
  Media(dir / "drive" / "Copy" / "DCIM" / "C0002.MP4");
  fs::path doc = dir / "edit.fcpxml";
  std::ofstream(doc) << Timeline3("/Volumes/A001/CLIP/C0001.MP4", "/Volumes/A002/CLIP/C0001.MP4",
                                  "/Volumes/Untitled/DCIM/C0002.MP4");
  // Called directly with a folder to search, which gives in one step what importOpen and
  // importFind give in two.
  auto summary = app->openTimeline(doc.string(), {(dir / "drive").string()});
  ASSERT_TRUE(summary) << summary.error().Message();
  const std::string ambiguity =
      "1 media file(s) were found in more than one place and the timeline's folders do not tell which one it "
      "uses (for example C0002.MP4); their clips were left out.";
  // A file found twice is not missing; it is reported through the warnings alone.
  EXPECT_EQ((*summary)["missing"], 0);
  EXPECT_EQ((*summary)["warnings"].back(), ambiguity);

  json confirmed = Request("importConfirm", {{"token", (*summary)["token"]}});
  ASSERT_FALSE(confirmed.contains("error")) << confirmed;
  // The cutaway with the ambiguous file is gone, and the two main clips remain.
  EXPECT_EQ(confirmed, (json{{"queued", 2}, {"already", 0}}));
  proc->Pause();
  proc->Wait();
  auto items = app->queue().Snapshot();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Path, a.string());
  // The card label follows the folder of the copy that was found, so clips of the same name stay
  // distinguishable in the queue.
  EXPECT_EQ(items[0].CardLabel, "A001");
  EXPECT_EQ(items[1].Path, b.string());
  EXPECT_EQ(items[1].CardLabel, "A002");
  auto imports = app->queue().Snapshot2Imports();
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].Clips.size(), 2u);
  // The two clips must refer to different sources, although their files have the same name and the
  // same content.
  EXPECT_NE(imports[0].Clips[0].SourceID, imports[0].Clips[1].SourceID);
  // The warning kept with the import has the same words as the one shown in the summary.
  EXPECT_EQ(imports[0].Warnings.back(), ambiguity);
}

// A queue file that cannot be saved: the import is queued for this run, and the answer says it
// would not survive a restart.
TEST_F(ImportFlowTest, ConfirmSaysWhenTheImportCouldNotBeSaved) {
  std::string one = Media(dir / "A001" / "one.mov");
  fs::path doc = dir / "edit.fcpxml";
  // All three clips use one existing file, so nothing is missing and the failed save is the only
  // thing that can go wrong.
  std::ofstream(doc) << Timeline3(one, one, one);
  auto summary = app->openTimeline(doc.string());
  ASSERT_TRUE(summary) << summary.error().Message();
  // A directory of that name cannot be opened as a file for writing, so each save of the queue
  // fails from here on.
  fs::create_directories(dir / "queue.json.tmp");  // where the save writes first
  json answer = Request("importConfirm", {{"token", (*summary)["token"]}});
  // Only the beginning is compared, since the system's reason follows the colon.
  EXPECT_TRUE(std::string(answer.value("error", ""))
                  .starts_with("the timeline was queued, but Ostrel could not save its list of work, so the "
                               "import would be lost when "
                               "Ostrel closes: "))
      << answer;
  // The answer is an error, yet the import is in the queue: a failed save does not undo the
  // queueing.
  EXPECT_EQ(app->queue().Snapshot2Imports().size(), 1u);
  proc->Pause();
  proc->Wait();
  EXPECT_FALSE(app->Close()) << "closing reports the save that failed";
  fs::remove_all(dir / "queue.json.tmp");
}

TEST_F(ImportFlowTest, Refusals) {
  fs::path doc = dir / "edit.fcpxml";
  std::ofstream(doc) << Timeline3("/x/a.mov", "/x/b.mov", "/x/c.mov");
  fs::path broken = dir / "broken.xml";
  // The XML breaks off with its elements still open, so it cannot be parsed.
  std::ofstream(broken) << "<fcpxml version=\"1.11\"><resources>";
  fs::path notTimeline = dir / "notes.xml";
  // Well-formed XML whose root is no timeline, so it is refused for its content and not for its
  // syntax.
  std::ofstream(notTimeline) << "<notes/>";

  host->answers = {""};
  EXPECT_EQ(Request("importOpen"), nullptr) << "a cancelled picker answers null";

  for (const fs::path& bad : {broken, notTimeline}) {
    host->answers = {bad.string()};
    std::string error = Request("importOpen")["error"];
    EXPECT_TRUE(
        error.ends_with(". In DaVinci Resolve use File → Export → Timeline… and choose FCPXML; in "
                        "Premiere Pro use File → Export → Final Cut Pro XML; in Final Cut Pro use File "
                        "→ Export XML"))
        << error;
    // A reason that already ends in a full stop must not give two of them before the advice.
    EXPECT_EQ(error.find(".. In"), std::string::npos) << error;
  }

  host->answers = {doc.string()};
  json summary = Request("importOpen");
  EXPECT_EQ(summary["missing"], 3);
  // The timeline opens with all of its media missing, since folders could still be added; only the
  // confirmation refuses it.
  EXPECT_EQ(Request("importConfirm", {{"token", summary["token"]}}),
            (json{{"error", "none of the timeline's media could be found on this computer"}}));
  EXPECT_EQ(Request("importFind", {{"token", "unknown"}}), (json{{"error", "choose the timeline again"}}));

  // 999 is none of the account's productions, so the lookup fails although a number is set.
  app->queue().Update([](QueueData& d) { d.Settings.Production = 999; });
  EXPECT_EQ(Request("importOpen"), (json{{"error", "choose the production this edit belongs to first"}}));
  app->signOut();
  // The production is still invalid here, so the sign-in message also shows that being signed in
  // is checked first.
  EXPECT_EQ(Request("importOpen"), (json{{"error", "sign in to Vornak before importing a timeline"}}));
  // None of the refused steps may leave an import behind in the queue.
  EXPECT_TRUE(app->queue().Snapshot2Imports().empty());
}

}  // namespace
}  // namespace vornak
