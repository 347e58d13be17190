/*
 * Runs whole backups against a test service and judges them by what they leave behind: files under
 * the backup root, the in-memory state, the saved state file and the number of requests made. Most
 * tests shape the service's answers with Faults, call Run, then compare. The state, root and clock
 * live in the fixture and carry over between runs of one test, so the order of Run calls matters:
 * a later run sees what an earlier one recorded. Pruning is also tested alone, on a plain folder.
 */
#include "core/backup/backup_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/api/identity.h"
#include "core/backup/backup_testing.h"
#include "core/backup/cut_list.h"
#include "core/base/text.h"
#include "core/testing/devservice.h"
#include "platform/file_lock.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using BackupRunTest = fixtures::BackupFixture;
using fixtures::filesUnder;
using fixtures::readAll;

// Three runs share one state: a full one, one with nothing changed and one after a single script
// was touched. Request counts taken after the first run are the baseline that shows what the later
// two asked for.
TEST_F(BackupRunTest, FirstRunFetchesEverythingAndAnUnchangedSecondRunNothing) {
  auto first = Run();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Scripts, 3);
  EXPECT_EQ(first->Packages, 2) << "both seeded productions are the editor's";
  EXPECT_GT(first->Cuts, 0);
  EXPECT_TRUE(first->Skipped.empty());
  auto scripts = filesUnder(opt.root / "Scripts");
  EXPECT_EQ(scripts,
            (std::vector<std::string>{
                "Harbour Lights (303)/Harbour Lights.fdx", "Harbour Lights (303)/Harbour Lights.fountain",
                "Night Ferry — draft 2 (302)/Night Ferry — draft 2.fdx",
                "Night Ferry — draft 2 (302)/Night Ferry — draft 2.fountain",
                "The Long Shore (301)/The Long Shore.fdx", "The Long Shore (301)/The Long Shore.fountain"}));
  // The slash stays in the script's own text, while the folder and file names drop it: "Harbour /
  // Lights" is stored under "Harbour Lights (303)".
  EXPECT_TRUE(readAll(opt.root / "Scripts/Harbour Lights (303)/Harbour Lights.fountain")
                  .starts_with("Title: Harbour / Lights\n"));
  EXPECT_EQ(state.Scripts.size(), 3u);
  EXPECT_EQ(state.LastRun, clock);
  EXPECT_EQ(state.LastOK, clock);
  EXPECT_EQ(state.LastError, "");
  // Comparing the JSON of both sides covers every field that is saved, so memory and disk cannot
  // drift apart unnoticed.
  EXPECT_EQ(LoadBackupState(opt.data_dir).ToJSON(), state.ToJSON()) << "the state is saved";
  auto packages = filesUnder(Production("The Long Shore (101)/Packages"));
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_TRUE(packages[0].ends_with(".vornak"));
  EXPECT_TRUE(
      readAll(Production("The Long Shore (101)/Packages") / packages[0]).starts_with("VORNAK PACKAGE 1\n"));
  for (const auto& f : filesUnder(opt.root)) {
    EXPECT_FALSE(f.ends_with(".part") || f.ends_with(".tmp")) << f;
  }
  EXPECT_EQ(lines.front(), "Checking what has changed…");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Scripts: Harbour / Lights (3 of 3)"), lines.end());

  // Six exports are three scripts times two formats, .fountain and .fdx, one request for each.
  size_t exports = Calls("/modules/export.php"), packs = Calls("/api/vornak_export.php"),
         gets = Calls("/api/prod_cut_room.php", "get");
  EXPECT_EQ(exports, 6u);
  lines.clear();
  // The clock moves before the second run so that LastRun and LastOK can be told from the first
  // run's values: a run that fetches nothing must still record its time.
  clock = *ParseRFC3339("2026-03-14T10:15:00Z");
  auto second = Run();
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(Calls("/modules/export.php"), exports);
  EXPECT_EQ(Calls("/api/vornak_export.php"), packs);
  EXPECT_EQ(Calls("/api/prod_cut_room.php", "get"), gets);
  // Equal to a default summary means no counts and no skipped lines.
  EXPECT_EQ(second->ToJSON(), BackupSummary().ToJSON());
  EXPECT_EQ(state.LastRun, clock);
  EXPECT_EQ(state.LastOK, clock);
  // Item lines appear only for items being fetched, so an idle run reports the opening check and
  // nothing more.
  EXPECT_EQ(lines, std::vector<std::string>{"Checking what has changed…"});

  // A changed script is fetched again, and only that one.
  Faults(R"({"touch":[{"script":302}]})");
  auto third = Run();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Scripts, 1);
  // One touched script costs one request per format, so the total goes from 6 to 8.
  EXPECT_EQ(Calls("/modules/export.php"), exports + 2);
}

// Covers both conditions for a new package, a change and enough elapsed time, and then the pruning
// that follows a new package.
TEST_F(BackupRunTest, PackagesWaitTwentyHoursAndTheNewestFiveAreKept) {
  ASSERT_TRUE(Run());
  fs::path packages = Production("The Long Shore (101)/Packages");
  ASSERT_EQ(filesUnder(packages).size(), 1u);
  struct Step {
    std::chrono::hours after;
    bool touch;
    size_t packagesOf101;
  };
  // Unchanged: none however long; changed: only once 20 hours have passed since the last one.
  for (const Step& s : {Step{30h, false, 1}, Step{1h, true, 1}, Step{19h, false, 1}, Step{20h, false, 2}}) {
    SCOPED_TRACE(s.after.count());
    if (s.touch) Faults(R"({"touch":[{"cuts":101}]})");
    // Each time is counted from the last package, not from the previous step, so the clock goes
    // back from 30h to 1h between the first two steps. The touch at 1h stays pending: 19h is still
    // too early, and exactly 20h is enough, which brings the second package.
    clock = Time(state.Productions[101].PackageAt.point() + s.after);
    ASSERT_TRUE(Run());
    EXPECT_EQ(filesUnder(packages).size(), s.packagesOf101);
  }
  // Older packages beyond five are deleted, oldest first; other files stay.
  for (const char* old : {"2020-01-01 0000.vornak", "2020-01-02 0000.vornak", "2020-01-03 0000.VORNAK",
                          "2020-01-04 0000.vornak", "notes.txt"})
    std::ofstream(packages / old) << "old";
  // Two real packages and four old ones are present. This run, 21 hours later, adds a seventh, so
  // two must go to leave five.
  Faults(R"({"touch":[{"production":101}]})");
  clock = Time(clock.point() + 21h);
  ASSERT_TRUE(Run());
  auto left = filesUnder(packages);
  // Five packages plus notes.txt. The upper-case .VORNAK file counts as a package, or a different
  // pair would have been deleted.
  ASSERT_EQ(left.size(), 6u);
  EXPECT_EQ(left[0], "2020-01-03 0000.VORNAK") << "the two oldest went";
  EXPECT_EQ(left.back(), "notes.txt");
}

TEST(PrunePackages, KeepsTheNewestByName) {
  TestDir dir("prune");
  // Zero-padded days make name order equal date order. Each temporary stream closes at the end of
  // its statement, so the files are complete before pruning starts.
  for (int day = 1; day <= 6; ++day) std::ofstream(dir / Sprintf("2026-03-%02d 0915.vornak", day)) << day;
  // This name sorts before all the dated ones, so it would be the first to go if folders were
  // counted.
  fs::create_directory(dir / "0000 folder.vornak");
  // Six packages with five to keep: only day 1 is deleted, which leaves day 2 in front.
  prunePackages(dir, 5);
  EXPECT_EQ(filesUnder(dir).front(), "2026-03-02 0915.vornak");
  EXPECT_EQ(filesUnder(dir).size(), 5u);
  EXPECT_TRUE(fs::is_directory(dir / "0000 folder.vornak")) << "folders are not packages";
  // Pruning again with a smaller limit removes days 2, 3 and 4 from the five that are left.
  prunePackages(dir, 2);
  EXPECT_EQ(filesUnder(dir), (std::vector<std::string>{"2026-03-05 0915.vornak", "2026-03-06 0915.vornak"}));
}

// Productions 102 and 103 are both titled "Night Ferry"; the id in the folder name keeps them
// apart. 103 is not owned, so the two packages belong to 101 and 102.
TEST_F(BackupRunTest, ProductionsNotOwnedGetCutsButNoPackageAndEqualTitlesTwoFolders) {
  Faults(R"({"backup_seed":true})");
  auto s = Run();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Packages, 2);
  EXPECT_TRUE(fs::is_directory(Production("Night Ferry (102)/Packages")));
  EXPECT_FALSE(fs::exists(Production("Night Ferry (103)/Packages")));
  auto posted = svc->CallsTo("/api/vornak_export.php").value();
  for (const auto& c : posted) EXPECT_NE(c["body"]["id"], "103");
  EXPECT_EQ(state.Productions[103].Title, "Night Ferry");
  // An unowned production still has an entry in the state, but its package time stays zero because
  // no package was made.
  EXPECT_EQ(state.Productions[103].PackageAt, Time());
  EXPECT_EQ(Calls("/api/prod_cut_room.php", "list"), 3u) << "the cuts of all three are asked for";
}

TEST_F(BackupRunTest, CutBackupFilesCarryTheirRenderModel) {
  // The cut files under Productions, and how many of them hold a render model.
  auto cutFiles = [&] {
    std::vector<fs::path> cuts;
    // The slashes on both sides match a whole folder name, so packages and footage are left out.
    for (const auto& f : filesUnder(opt.root / "Productions"))
      if (f.find("/Cuts/") != std::string::npos) cuts.push_back(opt.root / "Productions" / f);
    return cuts;
  };
  // Checks the layout of every cut file while counting those with a model, so each call below also
  // verifies the format.
  auto withModel = [&] {
    int n = 0;
    for (const auto& c : cutFiles()) {
      json j = ParseJSON(readAll(c)).value();
      std::vector<std::string> keys;
      for (auto& [k, v] : j.items()) keys.push_back(k);
      std::vector<std::string> want{"format",  "production",   "production_id",
                                    "project", "render_model", "saved_at"};
      // The wanted keys are in alphabetical order and render_model sits at index 4. Taking it out
      // leaves the exact five keys of a file without a model.
      if (!j.contains("render_model")) want.erase(want.begin() + 4);
      EXPECT_EQ(keys, want) << c;
      EXPECT_EQ(j["format"], "Vornak cut backup 1");
      EXPECT_EQ(j["saved_at"], "2026-03-14T09:15:00Z");
      std::string name = c.filename().string();
      // The id in the file name must match the one inside: project id 7 needs a name ending in "
      // (7).json".
      EXPECT_TRUE(name.ends_with(Sprintf(" (%lld).json", (long long)j["project"]["id"].get<int64_t>())))
          << name;
      n += j.contains("render_model");
    }
    return n;
  };

  // Trouble on the service's side (503) is no answer about the model: that cut waits for the
  // next run instead of being kept for ever without one.
  Faults(R"({"fail":{"path":"/api/prod_cut_room.php","action":"render_model","status":503}})");
  auto s = Run();
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_EQ(s->Skipped.size(), 1u);
  EXPECT_NE(s->Skipped[0].find(": no render information yet ("), std::string::npos) << s->Skipped[0];
  EXPECT_TRUE(s->Skipped[0].ends_with(" — will try again next time")) << s->Skipped[0];
  // With three cuts, for example, the summary counts 2, three files exist and two of them hold a
  // model.
  EXPECT_EQ(int64_t(cutFiles().size()), s->Cuts + 1) << "the cut is kept meanwhile, but not recorded";
  EXPECT_EQ(withModel(), s->Cuts);
  auto again = Run();
  ASSERT_TRUE(again) << again.error().Message();
  // Only the unrecorded cut is fetched again, and its file now gains the model. The planted 503
  // struck one request, so it need not be cleared first.
  EXPECT_EQ(again->Cuts, 1);
  EXPECT_EQ(withModel(), int(cutFiles().size()));
  EXPECT_EQ(backupCuts(opt.root).size(), cutFiles().size());

  // The service's refusal means the cut has none: it is kept without one, and cannot be rendered
  // offline.
  opt.root = base / "refused";
  Faults(R"({"fail":{"path":"/api/prod_cut_room.php","action":"render_model","status":404}})");
  s = Run();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(s->Skipped.empty());
  // The new root makes every cut count as not yet fetched. A refused model still counts as a
  // finished cut: with three cuts, the summary says 3, three files exist and two hold a model.
  ASSERT_EQ(int64_t(cutFiles().size()), s->Cuts);
  EXPECT_EQ(withModel() + 1, int(cutFiles().size()));
  EXPECT_EQ(backupCuts(opt.root).size(), cutFiles().size() - 1)
      << "the cut without a model cannot be rendered offline";
}

// The state belongs to one backup folder, and an item counts as unchanged only while its file is
// there.
TEST_F(BackupRunTest, AnotherFolderOrADeletedFileIsFetchedAgain) {
  ASSERT_TRUE(Run());
  const fs::path first = opt.root;
  const auto files = filesUnder(first);
  // Only the root changes. The state still lists everything as fetched, so a full second folder
  // shows that those records are not applied to another root.
  opt.root = base / "Second Backup";
  auto s = Run();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(filesUnder(opt.root), files) << "the new folder holds everything";
  EXPECT_EQ(state.Root, opt.root.string());

  std::string cut;
  for (const auto& f : files)
    if (f.find("/Cuts/") != std::string::npos) cut = f;
  ASSERT_FALSE(cut.empty());
  ASSERT_TRUE(fs::remove(opt.root / cut));
  // Only one of the script's two files is removed; either one being gone is enough to fetch the
  // script again.
  ASSERT_TRUE(fs::remove(opt.root / "Scripts/The Long Shore (301)/The Long Shore.fdx"));
  // The clock is not moved here, so the package that follows shows that the 20-hour wait does not
  // hold back a production whose folder has none.
  fs::remove_all(opt.root / "Productions/The Long Shore (101)/Packages");
  s = Run();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Cuts, 1);
  EXPECT_EQ(s->Scripts, 1);
  EXPECT_EQ(s->Packages, 1) << "a folder without a package gets one";
  EXPECT_EQ(filesUnder(opt.root).size(), files.size());
}

// One item's lasting failure is a skipped line naming it; the run goes on with everything else.
TEST_F(BackupRunTest, OneItemsFailureIsASkippedLine) {
  struct Case {
    std::string name;
    std::string faults;
    std::string blocked;  // a file where the backup wants a folder
    std::string skipped;  // the skipped line starts so
  };
  // The first two cases also differ in their message: an HTML body gives only the HTTP status,
  // while a JSON body's error text is quoted.
  const std::vector<Case> cases = {
      {"script 500 html",
       R"({"fail":{"path":"/modules/export.php","status":500,"body":"<html>oops</html>","content_type":"text/html"}})",
       "", "Script The Long Shore: Vornak returned HTTP 500 — will try again next time"},
      {"cut list",
       R"({"fail":{"path":"/api/prod_cut_room.php","action":"list","status":400,"body":{"ok":false,"error":"bad list"}}})",
       "", "Cuts of The Long Shore: bad list — will try again next time"},
      {"a cut that cannot be read",
       R"({"fail":{"path":"/api/prod_cut_room.php","action":"get","status":500}})", "",
       "Cuts: The Long Shore · "},
      {"a folder the script cannot have", "", "Scripts/The Long Shore (301)",
       "Script The Long Shore: create folder "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state and a root of its own make each case a full first run, unaffected by what the
    // case before it recorded.
    state = BackupState();
    opt.root = base / ("root " + c.name);
    if (!c.blocked.empty()) {
      fs::create_directories((opt.root / c.blocked).parent_path());
      std::ofstream(opt.root / c.blocked) << "x";
    }
    if (!c.faults.empty()) Faults(c.faults);
    auto s = Run();
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_EQ(s->Skipped.size(), 1u);
    EXPECT_TRUE(s->Skipped[0].starts_with(c.skipped)) << s->Skipped[0];
    // A skipped item does not make the run a failure: the error stays empty and LastOK moves on.
    EXPECT_EQ(state.LastError, "");
    EXPECT_EQ(state.LastOK, clock);
    // At most one of the three scripts is lost, in the cases that hit a script; the others record
    // all three.
    EXPECT_GE(state.Scripts.size(), 2u);
    EXPECT_FALSE(state.Productions[102].Cuts.empty()) << "the next production is backed up";
    // Removes the planted failure so that it cannot reach into the next case.
    Faults(R"({"clear":true})");
  }
}

// A 403 line does not promise another try, yet the script is left out of the state, so the next
// run asks for it again and fetches just that one.
TEST_F(BackupRunTest, RefusedScriptsAreSkippedAndTriedAgain) {
  Faults(R"({"fail":{"path":"/modules/export.php","status":403}})");
  auto s = Run();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Scripts, 2);
  EXPECT_EQ(s->Skipped, std::vector<std::string>{"Script The Long Shore: not available to this account"});
  EXPECT_FALSE(state.Scripts.contains(301));
  EXPECT_EQ(state.LastError, "");
  auto again = Run();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Scripts, 1);
  EXPECT_TRUE(state.Scripts.contains(301));
}

// Unlike the item failures above, these end the run: no list of what exists, no reply at all, or
// no usable backup folder. An HTTP 500 for one script is only skipped, while a dropped connection
// stops everything.
TEST_F(BackupRunTest, FailuresStopTheRunAndStayInLastError) {
  struct Case {
    std::string name;
    std::string faults;  // for the stand-in, before the run
    bool rootIsFile = false;
    std::string error;  // what last_error starts with
  };
  const std::vector<Case> cases = {
      {"manifest", R"({"fail":{"path":"/api/desktop/backup.php","status":500}})", false,
       "Vornak had a problem (HTTP 500). Try again shortly."},
      {"no reply for a script", R"({"fail":{"path":"/modules/export.php","drop":true}})", false,
       "Script The Long Shore: could not reach Vornak"},
      {"backup folder is a file", "", true, "the backup folder "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = BackupState();
    opt.root = base / ("root " + c.name);
    if (c.rootIsFile) std::ofstream(opt.root) << "x";
    if (!c.faults.empty()) Faults(c.faults);
    auto s = Run();
    ASSERT_FALSE(s);
    EXPECT_TRUE(state.LastError.starts_with(c.error)) << state.LastError;
    EXPECT_EQ(s.error().Message(), state.LastError);
    // A failed run still records when it ran, but LastOK stays zero because no run has succeeded
    // with this state.
    EXPECT_EQ(state.LastRun, clock);
    EXPECT_TRUE(state.LastOK.IsZero());
    EXPECT_EQ(LoadBackupState(opt.data_dir).LastError, state.LastError) << "saved";
    Faults(R"({"clear":true})");
  }
  // Another run (here, or another process) holds the data folder: this one touches nothing.
  {
    state = BackupState();
    opt.root = base / "locked";
    // The lock is held until this block ends, which lets the Run after it succeed with the same
    // root.
    auto held = FileLock::TryLock(opt.data_dir / kBackupLockFile);
    ASSERT_TRUE(held) << held.error().Message();
    auto busy = Run();
    ASSERT_FALSE(busy);
    EXPECT_TRUE(Is(busy.error(), ErrBackupRunning)) << busy.error().Message();
    // The lock is tried before the state or the root is touched, so neither shows any trace of the
    // refused run.
    EXPECT_TRUE(state.LastRun.IsZero());
    EXPECT_FALSE(fs::exists(opt.root));
  }
  ASSERT_TRUE(Run()) << "the lock goes with its holder";

  // An empty root is refused before the run is recorded, so unlike the failures above it leaves
  // LastRun at zero.
  state = BackupState();
  opt.root = "";
  auto none = Run();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "choose a backup folder first");
  EXPECT_TRUE(state.LastRun.IsZero()) << "nothing else happens";
}

TEST_F(BackupRunTest, TitlesFromTheServiceStayInsideTheBackupFolder) {
  // The explicit length keeps the NUL and the "b"; without it the string would end after "a".
  std::string nul("a\0b", 3);
  std::string clapper80;  // 80 characters, 320 bytes
  for (int i = 0; i < 80; ++i) clapper80 += "🎬";
  json scripts = json::array({{{"id", 1}, {"title", "../../outside"}},
                              {{"id", 2}, {"title", ".."}},
                              {{"id", 3}, {"title", nul}},
                              {{"id", 4}, {"title", std::string(300, 'x')}},
                              {{"id", 5}, {"title", "/etc/passwd"}},
                              {{"id", 6}, {"title", clapper80}}});
  ASSERT_TRUE(
      svc->Faults({{"backup_scripts", scripts}, {"production_title", {{"id", 102}, {"title", "../.."}}}}));
  auto s = Run();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Scripts, 6);
  // Lists everything under the base folder and compares it with the same list cut down to the two
  // expected folders. A file written elsewhere appears on the left side only and is named in the
  // failure.
  EXPECT_EQ(filesUnder(base), [&] {
    std::vector<std::string> in;
    for (const auto& f : filesUnder(base))
      if (f.starts_with("Vornak Backup/") || f.starts_with("data/")) in.push_back(f);
    return in;
  }()) << "nothing outside the backup and data folders";
  for (const auto& f : filesUnder(opt.root)) {
    // Iterating a path yields its components, so each folder and file name is checked by itself.
    for (const auto& part : fs::path(f)) {
      EXPECT_NE(part, "..") << f;
      EXPECT_LE(part.string().size(), 255u) << "a name the file system takes: " << f;
    }
  }
  EXPECT_TRUE(fs::exists(opt.root / "Scripts/outside (1)/outside.fdx"));
  EXPECT_TRUE(fs::exists(opt.root / "Scripts/Untitled (2)/Untitled.fountain"));
  EXPECT_TRUE(fs::exists(opt.root / "Scripts/a b (3)/a b.fdx"));
  // Each clapper is 4 bytes, so 200 bytes hold 50 whole ones. Cutting by bytes leaves room under
  // 255 for additions: the folder name is 200 + 4 and the .fountain name 200 + 9.
  const std::string clapper50 = clapper80.substr(0, 200);  // as many whole ones as 200 bytes hold
  EXPECT_TRUE(fs::exists(opt.root / "Scripts" / (clapper50 + " (6)") / (clapper50 + ".fdx")));
  EXPECT_TRUE(fs::is_directory(Production("Untitled (102)")));
}

TEST_F(BackupRunTest, CancellingAtAnyStepLeavesNothingHalfWritten) {
  // Cancel at the first progress line, then the second, …: each run keeps what it finished and
  // leaves no temporary file; the runs together reach a complete backup.
  int stopAt = 1;
  for (; stopAt < 40; ++stopAt) {
    SCOPED_TRACE(stopAt);
    auto [ctx, cancel] = WithCancel(Context::Background());
    int seen = 0;
    // The callback keeps its own copy of cancel but refers to this pass's counter, so it must be
    // replaced before the next pass runs, as happens here.
    onLine = [&, cancel = cancel](const std::string&) {
      if (++seen == stopAt) cancel();
    };
    auto s = Run(ctx);
    for (const auto& f : filesUnder(opt.root)) EXPECT_FALSE(f.ends_with(".part") || f.ends_with(".tmp")) << f;
    EXPECT_EQ(LoadBackupState(opt.data_dir).ToJSON(), state.ToJSON());
    // A run with fewer progress lines than stopAt is never cancelled and succeeds, which ends the
    // loop.
    if (s) break;
    EXPECT_TRUE(IsCancellation(s.error())) << s.error().Message();
    EXPECT_EQ(state.LastError, s.error().Message());
    // Reloading from disk acts like a restarted program: the next pass can resume only from what
    // was really saved.
    state = LoadBackupState(opt.data_dir);
  }
  EXPECT_GE(stopAt, 5) << "runs were cut short at several steps";
  // Each pass gets one line further and finds less left to do, so the loop should end well before
  // 40. Reaching the limit means that runs are not keeping their progress.
  EXPECT_LT(stopAt, 40);
  EXPECT_EQ(state.Scripts.size(), 3u);
  EXPECT_EQ(state.LastError, "");
  EXPECT_FALSE(state.LastOK.IsZero());
}

}  // namespace
}  // namespace vornak
