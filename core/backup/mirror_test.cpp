#include "core/backup/mirror.h"

#include <gtest/gtest.h>

#include "core/backup/backup_testing.h"
#include "core/base/text.h"

namespace vornak {
namespace {
namespace fs = std::filesystem;
using fixtures::filesUnder;

class MirrorTest : public fixtures::BackupFixture {
 protected:
  void SetUp() override {
    BackupFixture::SetUp();
    opt.mirror_footage = true;
    // Footage comes from the stand-in's https storage listener, trusted under the development
    // origin through its certificate.
    auto storage = svc->StorageListener();
    ASSERT_TRUE(storage) << storage.error().Message();
    setenv("VORNAK_DESKTOP_DEV", "1", 1);
    setenv("VORNAK_DEV_CA_FILE", storage->ca_file.c_str(), 1);
  }
  // A footage version of The Long Shore with `bytes` bytes, saved under `name`.
  int64_t Hold(const std::string& name, int64_t bytes) {
    auto r = svc->Control("/__test/media",
                          json{{"prod_id", 101}, {"size", bytes}, {"name", name}, {"proxy_file", name}});
    EXPECT_TRUE(r) << r.error().Message();
    return r ? GetInt(*r, "version_id") : 0;
  }
  fs::path Footage() { return Production("The Long Shore (101)/Footage"); }
  ProductionState& Shore() { return state.Productions[101]; }
};

TEST_F(MirrorTest, NotReadyWaitsAndIsFetchedNextRun) {
  int64_t a = Hold("A001.mp4", 150000), b = Hold("A002.mp4", 70000);
  Faults(R"({"cut_room":{"mirror_preparing":1}})");
  auto first = Run();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Waiting, 1);
  EXPECT_EQ(first->Footage, 1);
  EXPECT_EQ(first->FootageBytes, 70000);
  EXPECT_TRUE(Shore().FootageWait.contains(a));
  EXPECT_EQ(Shore().FootageWait[a], clock);
  EXPECT_TRUE(Shore().Footage.contains(b));
  EXPECT_FALSE(Shore().Footage.contains(a));
  EXPECT_EQ(filesUnder(Footage()), std::vector<std::string>{"A002.mp4"});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Footage: The Long Shore · A001.mp4 (1 of 2)"),
            lines.end());

  auto second = Run();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Footage, 1);
  EXPECT_EQ(second->Waiting, 0);
  EXPECT_EQ(fs::file_size(Footage() / "A001.mp4"), 150000u);
  EXPECT_TRUE(Shore().FootageWait.empty());
  EXPECT_TRUE(LoadBackupState(opt.data_dir).ToJSON()["productions"]["101"].contains("footage") &&
              !LoadBackupState(opt.data_dir).ToJSON()["productions"]["101"].contains("footage_wait"));

  // Unchanged and on disk: nothing asked; a deleted copy is fetched again.
  size_t links = Calls("/api/prod_cut_room.php", "mirror_url");
  ASSERT_TRUE(Run());
  EXPECT_EQ(Calls("/api/prod_cut_room.php", "mirror_url"), links);
  fs::remove(Footage() / "A002.mp4");
  auto again = Run();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Footage, 1);
  EXPECT_EQ(fs::file_size(Footage() / "A002.mp4"), 70000u);
}

TEST_F(MirrorTest, RefusalsAndABusyService) {
  struct Case {
    int status;
    int64_t waiting;
    std::vector<std::string> skipped;
    size_t linksAsked;  // of two new files
  };
  const std::vector<Case> cases = {
      {403, 0, {}, 2},  // left out silently, the next file goes on
      {404, 0, {}, 2},
      {429, 1, {}, 1},  // waits, and so does the rest of the production
      {500,
       0,
       {"Footage for The Long Shore: Vornak had a problem (HTTP 500). Try again shortly. — will try again "
        "next time"},
       1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    int64_t first = Hold(Sprintf("B%03d.mp4", ++n), 1000);
    Hold(Sprintf("B%03d.mp4", ++n), 1000);
    Faults(
        Sprintf(R"({"fail":{"path":"/api/prod_cut_room.php","action":"mirror_url","status":%d}})", c.status));
    size_t before = Calls("/api/prod_cut_room.php", "mirror_url");
    auto s = Run();
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->Waiting, c.waiting);
    EXPECT_EQ(s->Skipped, c.skipped);
    EXPECT_EQ(Calls("/api/prod_cut_room.php", "mirror_url") - before, c.linksAsked);
    EXPECT_FALSE(Shore().Footage.contains(first)) << "not recorded, so tried again next time";
    EXPECT_FALSE(fs::exists(Footage() / Sprintf("B%03d.mp4", n - 1)));
    ASSERT_TRUE(Run());  // the next run fetches what was left
    EXPECT_TRUE(Shore().Footage.contains(first));
  }
  // A list the service will not give is nothing to mirror now.
  Faults(R"({"fail":{"path":"/api/prod_cut_room.php","action":"mirror_list","status":409}})");
  EXPECT_TRUE(Run());
}

TEST_F(MirrorTest, TwoFilesOfOneSafeNameAreNeverBothRecorded) {
  int64_t a = Hold("C:1.mp4", 3000);
  int64_t b = Hold("C?1.mp4", 5000);  // "C 1.mp4" too
  auto s = Run();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Footage, 1);
  EXPECT_EQ(s->Skipped,
            std::vector<std::string>{
                "C?1.mp4: another footage file of The Long Shore has the same name — not copied"});
  EXPECT_EQ(fs::file_size(Footage() / "C 1.mp4"), 3000u);
  EXPECT_TRUE(Shore().Footage.contains(a));
  EXPECT_FALSE(Shore().Footage.contains(b));

  // A state from before the names were told apart, claiming both: only the file on disk's owner
  // keeps its claim, and the second run copies nothing over it.
  Shore().Footage[b] = Shore().Footage[a];
  auto again = Run();
  ASSERT_TRUE(again);
  EXPECT_FALSE(Shore().Footage.contains(b));
  EXPECT_EQ(fs::file_size(Footage() / "C 1.mp4"), 3000u);
}

}  // namespace
}  // namespace vornak
