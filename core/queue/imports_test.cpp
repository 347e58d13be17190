// Timeline imports on the pipeline, against the stand-in: queueing a timeline's media, the
// hold-back rules, the service's answers, and a whole run from camera files to the Cut Room.
#include <gtest/gtest.h>

#include <fstream>

#include "core/api/errors.h"
#include "core/api/identity.h"
#include "core/media/testclips.h"
#include "core/queue/processor.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kProduction = 101;
constexpr const char* kTitle = "The Long Shore";

class ImportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClientIdentity(OstrelIdentity());
    auto s = StartSignedIn();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(s->service);
    client = std::move(s->client);
    q = LoadQueue(tmp.path());
    ProcessorOptions o;
    o.retry_unit = 10ms;
    o.imports_poll = 10ms;
    p = std::make_unique<Processor>(*client, testclips::TestTools(), tmp.path(), o);
    p->Attach(*q, [this] { ++changes; });
  }

  // A file with some bytes (enough for a fingerprint) on the card "A001".
  std::string Media(const std::string& name) {
    fs::path path = tmp.path() / "A001" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "bytes of " << name;
    return path.string();
  }

  // Main clips of a and b (two from a), a cutaway of b, with times that need rounding.
  Timeline Edit(const std::string& a, const std::string& b) {
    Timeline t;
    t.Name = "Reel 1";
    t.App = "resolve";
    t.Warnings = {"1 title left out (Vornak imports video clips only)."};
    t.Clips = {
        {1, a, 1.23449, 4.5, 0, "first"}, {1, a, 1.2345, 3, 3.26549, "again"}, {2, b, 0, 2, 1.0005, ""}};
    return t;
  }

  std::string IDOf(const std::string& path) {
    auto id = SourceID(path, "A001", fs::path(path).filename().string());
    EXPECT_TRUE(id) << id.error().Message();
    return id.value_or("");
  }

  TimelineImport Only() {
    auto imports = q->Snapshot2Imports();
    EXPECT_EQ(imports.size(), 1u);
    return imports.empty() ? TimelineImport{} : imports[0];
  }

  std::vector<json> Calls(const std::string& path, const std::string& action) {
    std::vector<json> out;
    for (const auto& c : svc->CallsTo(path).value_or(json::array()))
      if (GetString(c, "action") == action) out.push_back(c);
    return out;
  }

  void Hold(const std::string& id, const std::string& status = "ready") {
    ASSERT_TRUE(
        svc->Faults({{"hold_sources", {{{"prod_id", kProduction}, {"source_id", id}, {"status", status}}}}}));
  }

  testclips::TempDir tmp{"imports"};
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  std::unique_ptr<Queue> q;
  std::unique_ptr<Processor> p;
  std::atomic<int> changes{0};
};

TEST_F(ImportsTest, QueuesWhatTheServiceLacksAndRecordsTheEdit) {
  std::string a = Media("A001_C001.mov"), b = Media("A001_C002.mov");
  Hold(IDOf(b), "processing");  // any status counts as already there

  auto counts = p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle);
  ASSERT_TRUE(counts) << counts.error().Message();
  EXPECT_EQ(*counts, (std::pair<int64_t, int64_t>{1, 1}));

  auto items = q->Snapshot();
  ASSERT_EQ(items.size(), 1u) << "two clips from one file make one item";
  EXPECT_EQ(items[0].ID, IDOf(a));
  EXPECT_EQ(items[0].Path, a);
  EXPECT_EQ(items[0].RelPath, "A001_C001.mov");
  EXPECT_EQ(items[0].CardLabel, "A001");
  EXPECT_EQ(items[0].Production, kTitle);
  EXPECT_EQ(items[0].Stage, StageKind::kQueued);
  EXPECT_EQ(items[0].Size, int64_t(fs::file_size(a)));

  TimelineImport imp = Only();
  EXPECT_EQ(imp.ID.size(), 12u);
  EXPECT_EQ(imp.Status, ImportStatusKind::kWaiting);
  EXPECT_EQ(imp.Detail, "Waiting for the clips to reach Vornak");
  EXPECT_EQ(imp.Warnings, Edit(a, b).Warnings);
  EXPECT_TRUE(imp.NextTry.IsZero());
  ASSERT_EQ(imp.Clips.size(), 3u);
  EXPECT_EQ(imp.Clips[0].ToJSON(), (ImportClip{1, IDOf(a), 1.234, 4.5, 0, "first"}.ToJSON()));
  EXPECT_EQ(imp.Clips[1].ToJSON(), (ImportClip{1, IDOf(a), 1.235, 3, 3.265, "again"}.ToJSON()));
  EXPECT_EQ(imp.Clips[2].ToJSON(), (ImportClip{2, IDOf(b), 0, 2, 1.001, ""}.ToJSON()));
  EXPECT_EQ(LoadQueue(tmp.path())->Snapshot2Imports().size(), 1u) << "saved at once";

  auto lookups = Calls("/api/prod_rough_cut.php", "source_lookup");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0]["body"]["source_ids"].size(), 2u);

  // A clip placed before the sequence's start is trimmed to it, never sent as a negative time.
  Timeline early = Edit(a, b);
  early.Clips[2].SeqStart = -0.5;
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), early, kProduction, kTitle));
  TimelineImport trimmed = q->Snapshot2Imports().back();
  EXPECT_EQ(trimmed.Clips[2].ToJSON(), (ImportClip{2, IDOf(b), 0.5, 2, 0, ""}.ToJSON()));
  EXPECT_EQ(
      trimmed.Warnings.back(),
      "1 clip(s) began before the start of the sequence or of their media; the part before was left out.");
  q->Update([](QueueData& d) { d.Imports.pop_back(); });

  // The same timeline again: the queued clip counts as already there, a new import is made.
  auto again = p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (std::pair<int64_t, int64_t>{0, 2}));
  EXPECT_EQ(q->Snapshot().size(), 1u);
  EXPECT_EQ(q->Snapshot2Imports().size(), 2u);
}

TEST_F(ImportsTest, LookupAnswersAndRefusals) {
  std::string a = Media("a.mov"), b = Media("b.mov");
  // 404: the service holds none of them.
  ASSERT_TRUE(svc->Faults(
      {{"fail", {{"path", "/api/prod_rough_cut.php"}, {"action", "source_lookup"}, {"status", 404}}}}));
  auto counts = p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle);
  ASSERT_TRUE(counts) << counts.error().Message();
  EXPECT_EQ(*counts, (std::pair<int64_t, int64_t>{2, 0}));

  // Any other refusal is answered and nothing more is queued.
  q->Update([](QueueData& d) { d.Items.clear(), d.Imports.clear(); });
  ASSERT_TRUE(svc->Faults({{"fail",
                            {{"path", "/api/prod_rough_cut.php"},
                             {"action", "source_lookup"},
                             {"status", 500},
                             {"body", {{"ok", false}, {"error", "the database is down"}}}}}}));
  auto refused = p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the database is down");
  EXPECT_TRUE(q->Snapshot().empty());
  EXPECT_TRUE(q->Snapshot2Imports().empty());

  // An edit the service would refuse for its size is refused before the service is asked.
  const size_t lookups = Calls("/api/prod_rough_cut.php", "source_lookup").size();
  Timeline huge = Edit(a, b);
  huge.Clips.resize(15000, huge.Clips[0]);
  auto tooLarge = p->QueueTimeline(Context::Background(), huge, kProduction, kTitle);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(tooLarge.error().Message().starts_with("this edit has 15000 clips, more than Vornak takes"))
      << tooLarge.error().Message();
  EXPECT_EQ(Calls("/api/prod_rough_cut.php", "source_lookup").size(), lookups);
  EXPECT_TRUE(q->Snapshot().empty());

  // A file that cannot be fingerprinted stops everything before the service is asked.
  fs::remove(b);
  auto unreadable = p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().Message().starts_with("b.mov: ")) << unreadable.error().Message();
  EXPECT_TRUE(q->Snapshot().empty());

  client->SetTokens(std::nullopt);
  auto signedOut = p->QueueTimeline(Context::Background(), Edit(a, a), kProduction, kTitle);
  ASSERT_FALSE(signedOut);
  EXPECT_TRUE(Is(signedOut.error(), ErrSignedOut));
}

// Every clip already on the service and ready: the import is sent on the first pass; the
// service's 409 puts it back to wait, 30 s on, until the 241st fails it.
TEST_F(ImportsTest, SendingWaitingAndGivingUp) {
  std::string a = Media("a.mov"), b = Media("b.mov");
  Hold(IDOf(a));
  Hold(IDOf(b));
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle));
  EXPECT_TRUE(p->importsWaiting());

  ASSERT_TRUE(svc->Faults({{"fail", {{"path", "/api/prod_cut_room.php"}, {"status", 409}}}}));
  const Time before = Time::Now();
  p->runImports(Context::Background());
  TimelineImport imp = Only();
  EXPECT_EQ(imp.Status, ImportStatusKind::kWaiting);
  EXPECT_EQ(imp.Detail, "Waiting for Vornak to finish processing the clips");
  EXPECT_EQ(imp.Attempts, 1);
  EXPECT_GE(imp.NextTry.point(), before.point() + 30s);
  EXPECT_LE(imp.NextTry.point(), Time::Now().point() + 30s);

  p->runImports(Context::Background());
  EXPECT_EQ(Calls("/api/prod_cut_room.php", "import_timeline").size(), 1u) << "not due yet";

  p->setImport(imp.ID, [](TimelineImport& i) { i.NextTry = Time(); });
  p->runImports(Context::Background());
  imp = Only();
  EXPECT_EQ(imp.Status, ImportStatusKind::kDone);
  EXPECT_EQ(imp.Detail, "In the Cut Room: 2 clips, 1 cutaways");
  EXPECT_TRUE(imp.ProjectURL.starts_with(svc->URL() + "/productions/cut_room.php?id=101&project="))
      << imp.ProjectURL;
  EXPECT_FALSE(p->importsWaiting());
  auto sent = svc->State().value_or(json::object())["timeline_imports"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["name"], "Reel 1");
  EXPECT_EQ(sent[0]["source_app"], "resolve");
  json clips = json::array();
  for (const ImportClip& c : imp.Clips) clips.push_back(c.ToJSON());
  EXPECT_EQ(sent[0]["clips"], clips);

  // The 240th wait is still a wait; the 241st fails the import.
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle));
  const std::string id = q->Snapshot2Imports()[1].ID;
  ASSERT_TRUE(svc->Faults({{"fail", {{"path", "/api/prod_cut_room.php"}, {"status", 409}, {"count", 2}}}}));
  for (int64_t prior : {239, 240}) {
    p->setImport(id, [&](TimelineImport& i) { i.Attempts = prior, i.NextTry = Time(); });
    p->runImports(Context::Background());
    imp = q->Snapshot2Imports()[1];
    EXPECT_EQ(imp.Attempts, prior + 1);
    EXPECT_EQ(imp.Status, prior == 239 ? ImportStatusKind::kWaiting : ImportStatusKind::kFailed);
  }
  EXPECT_EQ(imp.Detail, "Vornak took too long to process the clips. Import the timeline again later.");
}

// Clips still at work or only made locally keep the import waiting; a failed one fails it, and
// retrying that clip does not revive it.
TEST_F(ImportsTest, HeldBackByItsClips) {
  std::string a = Media("a.mov"), b = Media("b.mov");
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle));
  auto setStage = [&](const std::string& path, Stage st) {
    q->Update([&](QueueData& d) {
      for (auto& i : d.Items)
        if (i->Path == path) i->Stage = st;
    });
  };
  setStage(a, StageKind::kDone);
  setStage(b, StageKind::kLocal);
  p->runImports(Context::Background());
  EXPECT_EQ(Only().Status, ImportStatusKind::kWaiting);
  EXPECT_EQ(Only().Detail, "Waiting for the clips to reach Vornak");

  setStage(b, StageKind::kFailed);
  p->runImports(Context::Background());
  EXPECT_EQ(Only().Status, ImportStatusKind::kFailed);
  EXPECT_EQ(Only().Detail, "A clip failed to upload (b.mov). Retry it, then import the timeline again.");
  q->Retry(IDOf(b));
  p->runImports(Context::Background());
  EXPECT_EQ(Only().Status, ImportStatusKind::kFailed);
  EXPECT_TRUE(Calls("/api/prod_cut_room.php", "import_timeline").empty());

  // Importing again after the clip failed queues it anew beside the failed entry: the new import
  // counts that newest entry, waits for it, and is sent once it is in.
  setStage(b, StageKind::kFailed);
  auto again = p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, (std::pair<int64_t, int64_t>{1, 1}));
  p->runImports(Context::Background());
  EXPECT_EQ(q->Snapshot2Imports()[1].Status, ImportStatusKind::kWaiting) << q->Snapshot2Imports()[1].Detail;
  q->Update([&](QueueData& d) { d.Items.back()->Stage = StageKind::kDone; });
  Hold(IDOf(a));
  Hold(IDOf(b));
  p->runImports(Context::Background());
  EXPECT_EQ(q->Snapshot2Imports()[1].Status, ImportStatusKind::kDone) << q->Snapshot2Imports()[1].Detail;
}

// The worker ends when nothing it does can move an import on: the service signed the user out
// (the import is not flipped between sending and waiting every few seconds), or every clip the
// import waits for is kept on this computer as a local proxy.
TEST_F(ImportsTest, WorkerEndsWhenNoImportCanMove) {
  std::string a = Media("a.mov"), b = Media("b.mov");
  Hold(IDOf(a));
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), Edit(a, a), kProduction, kTitle));
  ASSERT_TRUE(svc->Faults({{"refuse_refresh", {{"status", 400}}}, {"expire_access", true}}));
  p->Start();
  p->Wait();
  EXPECT_FALSE(p->Running());
  EXPECT_EQ(Only().Status, ImportStatusKind::kWaiting);
  EXPECT_EQ(Only().Detail, "Waiting to continue");
  EXPECT_EQ(Calls("/api/prod_cut_room.php", "import_timeline").size(), 1u) << "tried once, not every 10 s";

  auto fresh = svc->SignedInClient();
  ASSERT_TRUE(fresh);
  client->SetTokens((*fresh)->Tokens());
  q->Update([](QueueData& d) { d.Imports.clear(); });
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), Edit(a, b), kProduction, kTitle));
  q->Update([](QueueData& d) { d.Items.back()->Stage = StageKind::kLocal; });
  EXPECT_FALSE(p->importsWaiting());
  p->Start();
  p->Wait();
  EXPECT_EQ(Only().Status, ImportStatusKind::kWaiting);
  EXPECT_EQ(ImportWaitReason(Only(), q->Snapshot()),
            "1 of its clips are proxies kept on this computer; upload them to send the edit");
  q->Update([](QueueData& d) { d.Items.back()->Stage = StageKind::kProxied; });
  EXPECT_EQ(ImportWaitReason(Only(), q->Snapshot()), "Waiting for 1 of its clips to reach Vornak");
}

// Signed out while sending: the import waits to continue and later imports are not looked at.
// A refusal fails the import with the service's text.
TEST_F(ImportsTest, SignedOutMidSendAndRefusal) {
  std::string a = Media("a.mov");
  Hold(IDOf(a));
  Timeline t = Edit(a, a);
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), t, kProduction, kTitle));
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), t, kProduction, kTitle));
  ASSERT_TRUE(svc->Faults({{"refuse_refresh", {{"status", 400}}}, {"expire_access", true}}));
  p->runImports(Context::Background());
  auto imports = q->Snapshot2Imports();
  EXPECT_EQ(imports[0].Status, ImportStatusKind::kWaiting);
  EXPECT_EQ(imports[0].Detail, "Waiting to continue");
  EXPECT_EQ(imports[1].Detail, "Waiting for the clips to reach Vornak") << "not looked at in that pass";
  EXPECT_EQ(imports[0].Attempts, 0);

  auto fresh = svc->SignedInClient();
  ASSERT_TRUE(fresh);
  client->SetTokens((*fresh)->Tokens());
  ASSERT_TRUE(
      svc->Faults({{"fail",
                    {{"path", "/api/prod_cut_room.php"},
                     {"status", 400},
                     {"body", {{"ok", false}, {"error", "that edit has no clips Vornak can use"}}}}}}));
  p->runImports(Context::Background());
  imports = q->Snapshot2Imports();
  EXPECT_EQ(imports[0].Status, ImportStatusKind::kFailed);
  EXPECT_EQ(imports[0].Detail, "that edit has no clips Vornak can use");
  EXPECT_EQ(imports[1].Status, ImportStatusKind::kDone);
}

// Camera files through the whole pipeline, then the edit: the worker stays alive while the
// import waits for the service to finish processing, and sends it when it has.
TEST_F(ImportsTest, WholeRunFromCameraFilesToTheCutRoom) {
  fs::path a = tmp.path() / "A001" / "A001_C001.mov";
  fs::create_directories(a.parent_path());
  ASSERT_TRUE(testclips::MakeClip(a, {}));
  ASSERT_TRUE(p->QueueTimeline(Context::Background(), Edit(a.string(), a.string()), kProduction, kTitle));
  p->Start();
  p->Wait();
  EXPECT_EQ(q->Snapshot()[0].Stage, StageKind::kDone) << q->Snapshot()[0].Error;
  TimelineImport imp = Only();
  EXPECT_EQ(imp.Status, ImportStatusKind::kDone) << imp.Detail;
  EXPECT_EQ(imp.Detail, "In the Cut Room: 2 clips, 1 cutaways");
  EXPECT_FALSE(p->Running());
}

}  // namespace
}  // namespace vornak
