#include "core/queue/timeline_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/queue/queue.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

TEST(RoundMillis, Table) {
  struct Case {
    double in, want;
  };
  for (const Case& c : std::vector<Case>{{1.23449, 1.234},
                                         {1.2345, 1.235},
                                         {0, 0},
                                         {0.0004999, 0},
                                         {0.0005, 0.001},
                                         {3599.9996, 3600},
                                         {7.04, 7.04}}) {
    EXPECT_EQ(RoundMillis(c.in), c.want) << c.in;
  }
}

// The queue file's layout of an import: keys in order, project_url and warnings only when set,
// the zero time until the service first asks to wait.
TEST(TimelineImport, QueueFileLayoutAndRoundTrip) {
  TestDir folder("timeline-import-golden");
  fs::path dir = folder.path();
  TimelineImport imp;
  imp.ID = "AbCdEfGhIjKl";
  imp.ProductionID = 42;
  imp.Production = "Night Shoot";
  imp.Name = "Reel 1 \"final\" & more";
  imp.App = "resolve";
  imp.Clips = {{1, "sid1", 1.234, 5.5, 0, "A001"}, {2, "sid2", 0, 2, 3.25, ""}};
  imp.Status = ImportStatusKind::kWaiting;
  imp.Detail = "Waiting for the clips to reach Vornak";
  imp.AddedAt = Time::FromUnixSeconds(1700000000);
  {
    auto q = LoadQueue(dir);
    q->Update([&](QueueData& d) { d.Imports.push_back(imp); });
    ASSERT_TRUE(q->Save());
  }
  std::ifstream in(dir / "queue.json");
  std::stringstream text;
  text << in.rdbuf();
  auto j = ParseJSON(text.str());
  ASSERT_TRUE(j);
  auto dumped = DumpJSON((*j)["imports"][0]);
  ASSERT_TRUE(dumped);
  EXPECT_EQ(
      *dumped,
      R"({"id":"AbCdEfGhIjKl","production_id":42,"production":"Night Shoot","name":"Reel 1 \"final\" & more",)"
      R"("app":"resolve","clips":[{"track":1,"source_id":"sid1","in":1.234,"out":5.5,"seq_start":0,"name":"A001"},)"
      R"({"track":2,"source_id":"sid2","in":0,"out":2,"seq_start":3.25,"name":""}],"status":"waiting",)"
      R"("detail":"Waiting for the clips to reach Vornak","added_at":"2023-11-14T22:13:20Z",)"
      R"("next_try":"0001-01-01T00:00:00Z","attempts":0})");

  imp.ProjectURL = "https://vornak.app/productions/cut_room.php?id=42&project=9";
  imp.Warnings = {"1 title left out (Vornak imports video clips only)."};
  imp.NextTry = Time::FromUnixSeconds(1700000030);
  imp.Attempts = 3;
  imp.Status = ImportStatusKind::kDone;
  auto back = LoadQueue(dir);
  back->Update([&](QueueData& d) { d.Imports = {imp}; });
  ASSERT_TRUE(back->Save());
  auto again = LoadQueue(dir)->Snapshot2Imports();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ToJSON(), imp.ToJSON());
  EXPECT_EQ(again[0].ToJSON()["project_url"], imp.ProjectURL);

  // Done and failed imports go with the finished clips (a failed one is never sent again); a
  // waiting one stays.
  auto q = LoadQueue(dir);
  TimelineImport failed = imp, waiting = imp;
  failed.ID = "failed";
  failed.Status = ImportStatusKind::kFailed;
  waiting.ID = "waiting";
  waiting.Status = ImportStatusKind::kWaiting;
  q->Update([&](QueueData& d) { d.Imports.push_back(failed), d.Imports.push_back(waiting); });
  ASSERT_TRUE(q->RemoveFinished());
  auto left = LoadQueue(dir)->Snapshot2Imports();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, "waiting");
}

// An import the program stopped in the middle of sending (killed, crashed) is failed on load,
// asking the user to look in the Cut Room; nothing else would ever move it on.
TEST(TimelineImport, InterruptedSendIsFailedOnLoad) {
  TestDir folder("timeline-import-interrupted");
  fs::path dir = folder.path();
  std::ofstream(dir / "queue.json") << R"({"items":[],"imports":[{"id":"a","status":"importing",)"
                                       R"("detail":"Rebuilding the timeline in the Cut Room"},)"
                                       R"({"id":"b","status":"waiting","detail":"Waiting to continue"}]})";
  auto imports = LoadQueue(dir)->Snapshot2Imports();
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[0].Status, ImportStatusKind::kFailed);
  EXPECT_EQ(imports[0].Detail,
            "Ostrel stopped while this timeline was being sent. Check the production's Cut Room; if the edit "
            "is not there, import the timeline again.");
  EXPECT_EQ(imports[1].Status, ImportStatusKind::kWaiting);
  EXPECT_EQ(imports[1].Detail, "Waiting to continue");
  fs::remove_all(dir);
}

// The service refuses negative times: a clip before the sequence's (or its media's) start loses
// that part, one with nothing left is left out, and each kind of change is said once.
TEST(TimelineImport, FitForService) {
  Timeline t;
  t.Clips = {
      {1, "/m/a.mov", 2, 6, -1.5, "before the sequence"},  // → in 3.5, seq 0
      {1, "/m/b.mov", -0.5, 3, 4, "before its media"},     // → in 0, seq 4.5
      {2, "/m/c.mov", 0, 1, -2, "wholly before"},          // left out
      {1, "/m/d.mov", 1, 2, 0, "fine"},
  };
  auto warnings = FitForService(t);
  ASSERT_EQ(t.Clips.size(), 3u);
  auto times = [](const TimelineClip& c) { return std::vector<double>{c.In, c.Out, c.SeqStart}; };
  EXPECT_EQ(times(t.Clips[0]), (std::vector<double>{3.5, 6, 0}));
  EXPECT_EQ(times(t.Clips[1]), (std::vector<double>{0, 3, 4.5}));
  EXPECT_EQ(t.Clips[2].Name, "fine");
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          "2 clip(s) began before the start of the sequence or of their media; the part before was left out.",
          "1 clip(s) lay wholly before the start of the sequence or of their media and were left out."}));
  EXPECT_TRUE(FitForService(t).empty()) << "nothing more to mend";
}

// An edit whose request the service would refuse for its size is refused before anything is
// queued, saying how to split it.
TEST(TimelineImport, CheckImportSize) {
  Timeline t;
  t.Name = "Feature";
  for (int i = 0; i < 12000; ++i)
    t.Clips.push_back({1, "/m/a.mov", i * 1.04, i * 1.04 + 2.5, i * 2.5, "A001_C" + std::to_string(i)});
  auto big = CheckImportSize(t);
  ASSERT_FALSE(big);
  EXPECT_TRUE(
      big.error().Message().starts_with("this edit has 12000 clips, more than Vornak takes in one import; "
                                        "split it into shorter timelines of at "
                                        "most "))
      << big.error().Message();
  t.Clips.resize(1000);
  EXPECT_TRUE(CheckImportSize(t));
}

// A damaged record reads leniently: wrong-typed keys keep their defaults, stray entries are dropped.
TEST(TimelineImport, LenientRead) {
  TestDir folder("timeline-import-lenient");
  fs::path dir = folder.path();
  std::ofstream(dir / "queue.json")
      << R"({"items":[],"imports":[7,{"id":"x","production_id":"no","clips":[1,{"source_id":"s","in":2}],)"
         R"("status":"waiting","next_try":"garbage","attempts":2}]})";
  auto imports = LoadQueue(dir)->Snapshot2Imports();
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].ID, "x");
  EXPECT_EQ(imports[0].ProductionID, 0);
  ASSERT_EQ(imports[0].Clips.size(), 1u);
  EXPECT_EQ(imports[0].Clips[0].In, 2);
  EXPECT_EQ(imports[0].Clips[0].Track, 1);
  EXPECT_TRUE(imports[0].NextTry.IsZero());
  EXPECT_EQ(imports[0].Attempts, 2);
}

}  // namespace
}  // namespace vornak
