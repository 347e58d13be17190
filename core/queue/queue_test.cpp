/*
 * Tests the queue mostly through its file: a test loads a queue from its own directory, changes
 * and saves it, then compares the written text or what a second load sees. The cases cover the
 * exact layout, lenient loading, setting unreadable files aside, reporting failed saves and
 * keeping unknown state words. The last test runs a separate helper program that saves in a loop,
 * and kills it to show that a save is all or nothing.
 */
#include "core/queue/queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "core/base/state_word_testing.h"
#include "core/queue/queue_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

using queuetest::FreshDir;
using queuetest::Read;

// The stream is a temporary that closes at the end of the statement, so the text can be read back
// on the next line. The parent directory must already exist.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Queue, EmptyQueueWritesNullItemsAndDefaults) {
  auto dir = FreshDir("empty");
  auto q = LoadQueue(dir);
  ASSERT_TRUE(q->Save());
  // Also pins that empty imports and automations leave no key behind, while items appears as null
  // until a clip was held.
  EXPECT_EQ(Read(dir / "queue.json"),
            "{\n \"items\": null,\n \"settings\": {\n  \"site\": \"https://vornak.app\",\n"
            "  \"preset_height\": 720,\n  \"keep_proxies\": false,\n  \"production_id\": 0,\n"
            "  \"mode\": \"upload\"\n }\n}");
  // The mask keeps just the read, write and execute bits, which must equal 0600: no access for
  // group or others.
  EXPECT_EQ(fs::status(dir / "queue.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The exact layout of a full item: key order, one-space indent, empty keys left out.
TEST(Queue, GoldenFile) {
  auto dir = FreshDir("golden");
  auto q = LoadQueue(dir);
  q->Update([](QueueData& d) {
    auto item = std::make_shared<Item>();
    item->ID = "0123456789abcdef0123456789abcdef01234567";
    item->ProductionID = 42;
    item->Production = "Night Shoot";
    item->Path = "/media/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4";
    item->RelPath = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
    item->CardLabel = "A001";
    item->FolderID = 7;
    item->AssetType = "take";
    item->Size = 123456789;
    item->Stage = StageKind::kReserved;
    item->Info =
        MediaInfo{12.5,   3840,   2160,      25, 1, "01:00:00:00", 2, true, true, "2024-05-01 10:11:12",
                  "h264", "Sony", "ILME-FX3"};
    item->ProxyPath = "/home/u/Vornak Proxies/Night Shoot/C0001.mp4";
    item->ProxySize = 4567;
    // One event has a level and the other has none, so the file shows both forms of the optional
    // field, and the load below must tell them apart again.
    item->Sound = {Event{1, 2.5, "loud", -12.25}};
    item->Shots = {Event{4.04, 4.04, "cut", std::nullopt}};
    item->Reservation =
        Reservation{"uuid-1", 11, 12, "https://up.example/files", "tok", "", "2024-05-02T00:00:00Z"};
    item->Location = "https://up.example/files/abc";
    item->Progress = 0.5;
    item->Status = {StatusKind::kUploading, 50};
    item->Warning = "Uploaded without shot and sound marks: boom";
    item->Attempts = 1;
    item->AddedAt = *ParseRFC3339("2024-05-01T12:00:00.25Z");
    d.Items.push_back(item);
    // AddTo clears this flag itself; code that pushes items directly has to do it by hand.
    d.ItemsNeverHeld = false;
    d.Settings.ProxyDir = "/home/u/Vornak Proxies";
    d.Settings.FolderID = 7;
    d.Settings.LocalOnly = true;
  });
  ASSERT_TRUE(q->Save());
  std::string golden = Read(fs::path(VORNAK_SOURCE_DIR) / "core/queue/testdata/golden.json");
  EXPECT_EQ(Read(dir / "queue.json"), golden);

  // And it reads back to the same text (statuses of unfinished items become "Waiting").
  auto again = LoadQueue(dir);
  auto items = again->Snapshot();
  ASSERT_EQ(items.size(), 1u);
  // The item was saved as uploading at 50%. Its stage, reserved, is not finished, so loading
  // resets status and progress but leaves the stage alone.
  EXPECT_EQ(items[0].Status.Label(), "Waiting");
  EXPECT_EQ(items[0].Progress, 0);
  EXPECT_EQ(items[0].Stage, StageKind::kReserved);
  EXPECT_EQ(items[0].Info->Model, "ILME-FX3");
  EXPECT_EQ(items[0].Sound[0].LevelDB, -12.25);
  EXPECT_FALSE(items[0].Shots[0].LevelDB.has_value());
  EXPECT_EQ(items[0].Title(), "C0001 · A001");
}

TEST(Queue, LenientLoading) {
  // Each row gives the file's text and what a load must make of it. The expected stage and status
  // are compared only for rows that have items.
  const struct {
    const char* name;
    std::string file;
    size_t items;
    std::string first_stage, first_status, site;
    int64_t preset;
    bool keptAside = false;  // the file could not be read: the first save sets it aside
  } cases[] = {
      {"missing file", "", 0, "", "", "https://vornak.app", 720},
      {"not JSON", "{\"items\": [", 0, "", "", "https://vornak.app", 720, true},
      {"null items", R"({"items": null, "settings": {"preset_height": 1080}})", 0, "", "",
       "https://vornak.app", 1080},
      {"wrong-typed field keeps the rest",
       R"({"items":[{"id":"a","stage":"proxied","status":"Making proxy 40%","progress":"x","size":"big"}],
           "settings":{"site":"","preset_height":"tall","keep_proxies":true}})",
       1, "proxied", "Waiting", "https://vornak.app", 720},
      {"finished status kept", R"({"items":[{"id":"a","stage":"done","status":"In Vornak","progress":1}]})",
       1, "done", "In Vornak", "https://vornak.app", 720},
      {"items of the wrong type skipped", R"({"items":[1,"x",{"id":"b"}],"settings":[]})", 1, "queued",
       "Waiting", "https://vornak.app", 720},
      {"whole file of another type", "[1,2,3]", 0, "", "", "https://vornak.app", 720, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share this directory name but must not share files: a copy left by the first damaged
    // row would push the second one's to "queue.json.2.damaged".
    auto dir = FreshDir("lenient");
    // The first row writes nothing, which is how it gets a missing file.
    if (!c.file.empty()) Write(dir / "queue.json", c.file);
    auto q = LoadQueue(dir);
    auto items = q->Snapshot();
    // Has to stop the test on a mismatch, since items[0] is read next.
    ASSERT_EQ(items.size(), c.items);
    if (c.items > 0) {
      EXPECT_EQ(items[0].Stage.Word(), c.first_stage);
      EXPECT_EQ(items[0].Status.Label(), c.first_status);
    }
    EXPECT_EQ(q->GetSettings().Site, c.site);
    EXPECT_EQ(q->GetSettings().Preset, c.preset);
    // Asked before the save on purpose: the name is already known after loading, although the file
    // has not moved yet.
    EXPECT_EQ(q->DamagedCopy(), c.keptAside ? dir / "queue.json.damaged" : fs::path());
    ASSERT_TRUE(q->Save());
    EXPECT_EQ(Read(dir / "queue.json.damaged"), c.keptAside ? c.file : "") << "the user's file is kept";
    EXPECT_TRUE(ParseJSON(Read(dir / "queue.json"))) << "a fresh file is written";
  }
}

// A file that cannot be read is never written over: a dry run (read-only) leaves it as it is,
// and the first real save sets it aside under a name no earlier copy has.
TEST(Queue, DamagedFileIsNeverWrittenOver) {
  auto dir = FreshDir("damaged");
  Write(dir / "queue.json", "{\"items\": [{\"id\": \"a\"");
  // Takes the first free name, so the new copy has to go to "queue.json.2.damaged".
  Write(dir / "queue.json.damaged", "an older copy");
  auto dry = LoadQueue(dir, QueueAccess::kReadOnly);
  // A read-only queue reports success without writing, so the checks below find the damaged file
  // in place and no new copy.
  ASSERT_TRUE(dry->Save());
  EXPECT_EQ(Read(dir / "queue.json"), "{\"items\": [{\"id\": \"a\"");
  EXPECT_FALSE(fs::exists(dir / "queue.json.2.damaged"));

  auto q = LoadQueue(dir);
  EXPECT_EQ(q->DamagedCopy(), dir / "queue.json.2.damaged");
  EXPECT_TRUE(fs::exists(dir / "queue.json")) << "nothing moves before a save";
  ASSERT_TRUE(q->Save());
  EXPECT_EQ(Read(dir / "queue.json.2.damaged"), "{\"items\": [{\"id\": \"a\"");
  EXPECT_EQ(Read(dir / "queue.json.damaged"), "an older copy");
  // The first save cleared the damaged mark. Were it still set, this save would move the fresh
  // file to "queue.json.3.damaged".
  ASSERT_TRUE(q->Save());
  EXPECT_FALSE(fs::exists(dir / "queue.json.3.damaged")) << "the fresh file is the queue's own";
  fs::remove_all(dir);
}

// A save that cannot be written is reported to whoever changed the queue.
TEST(Queue, FailedSavesAreReported) {
  auto dir = FreshDir("unsaved");
  // A directory under this name cannot be opened as a file for writing, so the save fails whatever
  // rights the test runs with.
  fs::create_directories(dir / "queue.json.tmp");  // where the save writes first
  auto q = LoadQueue(dir);
  Write(dir / "clip.mov", "frames");
  auto added =
      q->AddTo({{(dir / "clip.mov").string(), dir.path().string(), "clip.mov"}}, "A001", 1, "One", 0, "");
  // The clip counts as added because it is in memory; only Saved tells the caller that the file
  // does not hold it.
  EXPECT_EQ(added.Added, 1);
  EXPECT_FALSE(added.Saved);
  EXPECT_FALSE(q->RemoveFinished());
  fs::remove_all(dir);
}

TEST(Queue, UnknownRecordsSurviveARoundTrip) {
  auto dir = FreshDir("imports");
  Write(dir / "queue.json",
        R"({"items":[],"imports":[{"id":"i1","status":"done"},{"id":"i2","status":"waiting"}],
                               "automations":[{"id":"a1","x":[1,2]}],"settings":{}})");
  auto q = LoadQueue(dir);
  ASSERT_TRUE(q->Save());
  auto j = ParseJSON(Read(dir / "queue.json"));
  // The file had an empty array, not null, and that difference must survive.
  EXPECT_EQ((*j)["items"], json::array());
  EXPECT_EQ((*j)["automations"][0]["id"], "a1");
  // Drops i1, which is done, and keeps i2, which is still waiting.
  q->RemoveFinished();
  j = ParseJSON(Read(dir / "queue.json"));
  ASSERT_EQ((*j)["imports"].size(), 1u);
  EXPECT_EQ((*j)["imports"][0]["id"], "i2");
}

// States are stored in the file as words, so two kinds sharing one word could not be told apart
// after a load.
TEST(Queue, EveryStateKindHasItsOwnWord) {
  statetest::ExpectEveryKindHasItsWord<Stage>();
  statetest::ExpectEveryKindHasItsWord<AutoStatus>();
  statetest::ExpectEveryKindHasItsWord<ImportStatus>();
  statetest::ExpectEveryKindHasItsWord<ProxyMode>();
}

// A newer version's file: state words this one does not know are kept, count as nothing it
// decides on, and are saved back as they were read.
TEST(Queue, StateWordsOfANewerVersionSaveBackAsRead) {
  auto dir = FreshDir("newer-words");
  Write(dir / "queue.json", R"({"items":[{"id":"a","stage":"transcoding","resume_stage":"checked"}],
      "imports":[{"id":"i1","status":"paused"}],"automations":[{"id":"a1","status":"refunded"}],
      "settings":{"mode":"scheduled"}})");
  auto q = LoadQueue(dir);
  // Must be a copy: Snapshot returns a temporary vector, and a reference taken through at() would
  // dangle after this line.
  const Item item = q->Snapshot().at(0);
  EXPECT_EQ(item.Stage, StageKind::kOther);
  // Not being finished has two effects: loading sets the item's status to waiting, and
  // RemoveFinished below leaves it in the list.
  EXPECT_FALSE(Finished(item.Stage));
  EXPECT_EQ(q->Snapshot2Imports().at(0).Status, ImportStatusKind::kOther);
  EXPECT_EQ(q->Automations().at(0).Status, AutoStatusKind::kOther);
  EXPECT_EQ(q->GetSettings().Mode, ProxyModeKind::kOther);

  ASSERT_TRUE(q->RemoveFinished());  // neither finished nor failed: both records stay
  auto j = ParseJSON(Read(dir / "queue.json"));
  ASSERT_TRUE(j);
  // In memory these states are all kOther, so the original words can come back only if they were
  // kept beside the kind.
  EXPECT_EQ((*j)["items"][0]["stage"], "transcoding");
  EXPECT_EQ((*j)["items"][0]["resume_stage"], "checked");
  EXPECT_EQ((*j)["imports"][0]["status"], "paused");
  EXPECT_EQ((*j)["automations"][0]["status"], "refunded");
  EXPECT_EQ((*j)["settings"]["mode"], "scheduled");
  fs::remove_all(dir);
}

// The paths in root and found point into folder, so a Card has to live as long as its files are
// used.
struct Card {
  std::unique_ptr<TestDir> folder;  // the card goes with the test
  fs::path root;
  std::vector<Found> found;
};

Card MakeCard(const std::string& name, int files) {
  Card c{std::make_unique<TestDir>("card-" + name), {}, {}};
  c.root = c.folder->path();
  for (int i = 0; i < files; ++i) {
    auto rel = "CLIP/C000" + std::to_string(i) + ".MP4";
    fs::create_directories(c.root / "CLIP");
    Write(c.root / rel, "clip " + std::to_string(i));
    c.found.push_back({(c.root / rel).string(), c.root.string(), rel});
  }
  return c;
}

TEST(Queue, AddToSkipsQueuedAndReportsUnreadable) {
  auto dir = FreshDir("add");
  auto q = LoadQueue(dir);
  Card card = MakeCard("a", 3);
  auto [n1, e1, saved1] = q->AddTo(card.found, "A001", 1, "One", 0, "");
  EXPECT_EQ(n1, 3);
  EXPECT_TRUE(e1.empty());
  EXPECT_TRUE(saved1);
  auto [n2, e2, saved2] = q->AddTo(card.found, "A001", 1, "One", 0, "");
  EXPECT_EQ(n2, 0);
  EXPECT_TRUE(e2.empty());
  // The ids are the same as before, but a clip is only a duplicate within one production, so all
  // three are added again.
  auto [n3, e3, saved3] = q->AddTo(card.found, "A001", 2, "Two", 0, "take");
  EXPECT_EQ(n3, 3);

  // A failed copy does not block a new item beside it.
  q->Update([](QueueData& d) { d.Items[0]->Stage = StageKind::kFailed; });
  auto [n4, e4, saved4] = q->AddTo({card.found[0]}, "A001", 1, "One", 0, "");
  EXPECT_EQ(n4, 1);
  auto items = q->Snapshot();
  // Three clips for production 1, three for production 2 and the new copy of the failed one make
  // seven.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[6].ID, items[0].ID);
  EXPECT_EQ(items[6].Status.Label(), "Waiting");
  // The six bytes of "clip 0".
  EXPECT_EQ(items[6].Size, 6);

  // A file that vanished is reported by its relative path; the others are still added.
  Card other = MakeCard("b", 2);
  // The list was made while the file was there, as when a card changes between the scan and the
  // adding.
  fs::remove(other.found[0].Path);
  auto [n5, e5, saved5] = q->AddTo(other.found, "B002", 1, "One", 0, "");
  EXPECT_EQ(n5, 1);
  ASSERT_EQ(e5.size(), 1u);
  EXPECT_TRUE(e5[0].Message().starts_with("CLIP/C0000.MP4: stat ")) << e5[0].Message();
  // Seven items and the one readable file of the second card make eight. A fresh load proves that
  // they reached the file.
  EXPECT_EQ(LoadQueue(dir)->Snapshot().size(), 8u);  // saved
}

TEST(Queue, RetryRemoveFinishedSendLocal) {
  auto dir = FreshDir("ops");
  auto q = LoadQueue(dir);
  // The index in stages gives the id: id0 is done, id1 and id4 are local, id2 failed, id3 is a
  // duplicate and id5 is queued.
  q->Update([](QueueData& d) {
    const char* stages[] = {"done", "local", "failed", "duplicate", "local", "queued"};
    for (int i = 0; i < 6; ++i) {
      auto it = std::make_shared<Item>();
      it->ID = "id" + std::to_string(i);
      it->Stage = Stage::FromWord(stages[i]);
      d.Items.push_back(it);
    }
    d.Items[2]->ResumeStage = StageKind::kReserved;
    d.Items[2]->Error = "boom";
    d.Items[2]->Attempts = 3;
    d.Items[2]->Reservation = Reservation{};
    d.Items[2]->Location = "https://x/y";
  });
  // The false entry checks that being listed is not enough: id1 must stay local.
  std::map<std::string, bool> only{{"id4", true}, {"id1", false}};
  EXPECT_EQ(q->SendLocal(&only), 1);
  EXPECT_EQ(q->Snapshot()[4].Stage, StageKind::kProxied);
  EXPECT_EQ(q->Snapshot()[1].Stage, StageKind::kLocal);

  q->Retry("id5");  // not failed: nothing changes
  q->Retry("id2");
  auto retried = q->Snapshot()[2];
  EXPECT_EQ(retried.Stage, StageKind::kReserved);
  // A retry clears the error and the attempts but leaves ResumeStage and Location as they were.
  EXPECT_EQ(retried.ResumeStage, StageKind::kReserved);
  EXPECT_EQ(retried.Attempts, 0);
  EXPECT_EQ(retried.Error, "");
  EXPECT_EQ(retried.Location, "https://x/y");

  // Failed again, to show that RemoveFinished keeps failed items.
  q->Update([](QueueData& d) { d.Items[2]->Stage = StageKind::kFailed; });
  q->RemoveFinished();
  std::vector<std::string> left;
  for (const auto& i : LoadQueue(dir)->Snapshot()) left.push_back(i.ID);
  // id0, id1 and id3 are gone as done, local and duplicate. id4 was local too, but SendLocal had
  // already moved it to proxied.
  EXPECT_EQ(left, (std::vector<std::string>{"id2", "id4", "id5"}));
  EXPECT_EQ(q->SendLocal(), 0);
}

// A child saves in a loop and is killed at random moments; every load must see a complete queue.
TEST(Queue, SurvivesKillDuringSave) {
  auto dir = FreshDir("crash");
  fs::path helper = fs::path(VORNAK_BINARY_DIR) / "core/queue/queue_crash_helper";
  ASSERT_TRUE(fs::exists(helper));
  // Returns the child's pid, or -1 when fork fails. execl comes back only on failure; _exit then
  // ends the child without running the test program's own exit handlers.
  auto start = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      execl(helper.c_str(), helper.c_str(), dir.path().c_str(), (char*)nullptr);
      _exit(127);
    }
    return pid;
  };
  // How long the helper takes to its first save on this machine (a slow disk's flush can take
  // tens of milliseconds): the kills then fall at random moments across several saves.
  auto begun = std::chrono::steady_clock::now();
  pid_t first = start();
  // Must come before kill: with a pid of -1, kill would signal every process this user may signal.
  ASSERT_GE(first, 0);
  while (!fs::exists(dir / "queue.json") &&
         std::chrono::steady_clock::now() - begun < std::chrono::seconds(10))
    usleep(500);
  auto first_save =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
  kill(first, SIGKILL);
  // Collects the dead child and makes sure that it has stopped writing before the directory is
  // used again.
  waitpid(first, nullptr, 0);
  ASSERT_TRUE(fs::exists(dir / "queue.json")) << "the helper never saved";

  std::mt19937 rng(12345);
  // The upper bound is three times the first save, but at least 20 ms: a first save of 4 ms gives
  // 20 ms, one of 30 ms gives 90 ms.
  std::uniform_int_distribution<int> delay_us(200, std::max(20000, int(3 * first_save.count())));
  size_t last = 0;
  // The rounds share one directory, so each helper loads what the one before it left and adds to
  // it.
  for (int round = 0; round < 100; ++round) {
    pid_t pid = start();
    ASSERT_GE(pid, 0);
    usleep(useconds_t(delay_us(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!fs::exists(dir / "queue.json")) continue;  // killed before its first save
    auto items = LoadQueue(dir)->Snapshot();
    // LoadQueue does not fail on a cut-off file but gives an empty queue, so the count is what
    // shows the loss. Equal counts are fine, as a helper may die before it saves a new clip.
    ASSERT_GE(items.size(), last) << "round " << round;
    ASSERT_FALSE(items.empty()) << "a saved queue lost its items in round " << round;
    // An id is a SHA-1 in hex, 40 digits; another length would mean an item that was not read back
    // whole.
    for (const auto& it : items) ASSERT_EQ(it.ID.size(), 40u) << "round " << round;
    last = items.size();
  }
  // Guards against a run in which no round ever loaded a saved queue.
  EXPECT_GT(last, 0u);
}

}  // namespace
}  // namespace vornak
