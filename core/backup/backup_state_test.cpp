/*
 * Checks the saved state through the real file: its exact keys, layout and permissions, then that
 * loading it gives the same state. Broken and missing files must load as an empty state without an
 * error, and the cap on skipped lines is tried at, just above and well above its limit. Each test
 * that touches the disk works in its own TestDir.
 */
#include "core/backup/backup_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/text.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {
namespace fs = std::filesystem;

TestDir freshDir() { return TestDir("backup-state"); }

TEST(BackupState, FileKeepsEveryKeyAndReadsBack) {
  TestDir dir = freshDir();
  BackupState s;
  s.Scripts[301] = "2026-11-01 09:00:00";
  ProductionState& p = s.Productions[101];
  p.Title = "The Long Shore";
  p.PackageAt = *ParseRFC3339("2026-03-14T09:15:00Z");
  p.PackageOf = "a|b";
  p.Cuts[501] = "x";
  p.Footage[7] = "y";
  p.FootageFiles[7] = "C0001.mp4";
  // Production 102 gets only a wait entry, so the optional key is seen present here and absent in
  // 101; the half second checks that fractions survive.
  s.Productions[102].FootageWait[8] = *ParseRFC3339("2026-03-14T10:00:00.5Z");
  s.LastRun = *ParseRFC3339("2026-03-14T09:00:00Z");
  s.Root = "/media/backup";
  s.LastError = "could not reach Vornak: x";
  s.Summary = BackupSummary{.Scripts = 1,
                            .Packages = 2,
                            .Cuts = 3,
                            .Footage = 4,
                            .FootageBytes = 5,
                            .Waiting = 6,
                            .Skipped = {"a"}};
  ASSERT_TRUE(SaveBackupState(dir, s));

  std::ifstream in(dir / "backup-state.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto j = ParseJSON(text).value();
  std::vector<std::string> keys;
  // The keys are compared in file order, so moving a line in BackupState::ToJSON fails this test
  // even though the content is the same.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"scripts", "productions", "last_run", "last_ok", "last_error",
                                            "summary", "root"}));
  // LastOK was left unset above, and a zero time is written as year 1 and not left out.
  EXPECT_EQ(j["last_ok"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(
      DumpJSON(j["productions"]["101"]).value(),
      R"({"title":"The Long Shore","package_at":"2026-03-14T09:15:00Z","package_of":"a|b","cuts":{"501":"x"},)"
      R"("footage":{"7":"y"},"footage_files":{"7":"C0001.mp4"}})")
      << "footage_wait is left out when empty";
  EXPECT_EQ(j["productions"]["102"]["footage_wait"]["8"], "2026-03-14T10:00:00.5Z");
  EXPECT_EQ(
      DumpJSON(j["summary"]).value(),
      R"({"scripts":1,"packages":2,"cuts":3,"footage":4,"footage_bytes":5,"waiting":6,"skipped":["a"]})");
  EXPECT_NE(text.find("\n  \"scripts\""), std::string::npos) << "two-space indent";
  // The mask drops the special bits, and the comparison is exact: a group or other bit fails it as
  // surely as a missing owner bit.
  EXPECT_EQ(fs::status(dir / "backup-state.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir / "backup-state.json.tmp"));

  BackupState back = LoadBackupState(dir);
  // BackupState has no equality operator, so the two states are compared through their JSON.
  EXPECT_EQ(back.ToJSON(), s.ToJSON());
}

// The contents go from no JSON at all, through valid JSON that is not an object, to an object with
// each part wrong: key "x" is no number, the value of "2" is no string, productions is an array
// and last_run is no time.
TEST(BackupState, MissingOrBrokenFilesGiveAnEmptyState) {
  TestDir dir = freshDir();
  for (const char* content :
       {"", "{", "[]", R"({"scripts":{"x":"1","2":3},"productions":[],"last_run":"soon"})"}) {
    SCOPED_TRACE(content);
    // The unnamed stream closes at the end of this statement, so the content is on disk before the
    // load below.
    std::ofstream(dir / "backup-state.json") << content;
    BackupState s = LoadBackupState(dir);
    EXPECT_TRUE(s.Scripts.empty());
    EXPECT_TRUE(s.Productions.empty());
    EXPECT_TRUE(s.LastRun.IsZero());
    EXPECT_FALSE(s.Summary);
  }
  EXPECT_TRUE(LoadBackupState(dir / "missing").Scripts.empty());
}

TEST(BackupState, SkippedLinesAreCappedAtFifty) {
  struct Case {
    size_t lines;
    size_t kept;
    std::string last;
  };
  for (const Case& c : {Case{50, 50, "line 50"}, Case{51, 51, "…and 1 more"}, Case{60, 51, "…and 10 more"}}) {
    BackupSummary s;
    for (size_t i = 1; i <= c.lines; ++i) s.Skipped.push_back(Sprintf("line %zu", i));
    s.CapSkipped();
    ASSERT_EQ(s.Skipped.size(), c.kept) << c.lines;
    // Index 49 is the last line kept, in each case still the original one; the closing line, if
    // there is one, sits at index 50.
    EXPECT_EQ(s.Skipped[49], "line 50");
    EXPECT_EQ(s.Skipped.back(), c.last);
  }
}

}  // namespace
}  // namespace vornak
