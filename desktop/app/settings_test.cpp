/*
 * Pins down how the settings are built, read, written and checked. Reading is forgiving:
 * loadSettings answers a bad file with the defaults, while checkSettings refuses a bad request
 * with the exact message the page shows. The two table tests give each case its own starting
 * point, so cases do not depend on their order. The save tests read the file back through
 * loadSettings and also look at its mode, its layout and the temporary file beside it.
 */
#include "desktop/app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/base/text.h"
#include "platform/test_dir_testing.h"

namespace vornak::desktop {
namespace {
namespace fs = std::filesystem;

TestDir FreshDir(const std::string& name) { return TestDir("desktop-settings-" + name); }

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before a test reads it. Binary mode keeps the bytes as given.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Settings, Defaults) {
  Settings s = defaultSettings("/home/ed");
  EXPECT_EQ(s.BackupRoot, "/home/ed/Documents/Vornak Backup");
  EXPECT_TRUE(s.AutoBackup);
  EXPECT_EQ(s.BackupHours, 6);
  EXPECT_FALSE(s.MirrorFootage);
  EXPECT_EQ(s.LibraryRoots, std::vector<std::string>{"/home/ed/Videos/Vornak Footage"});
  EXPECT_EQ(s.LutDir, "/home/ed/Documents/Vornak/LUTs");
  EXPECT_EQ(s.RenderDir, "/home/ed/Videos/Vornak Renders");
  EXPECT_EQ(s.OffloadDests, std::vector<std::string>{"/home/ed/Videos/Vornak Footage"});
  EXPECT_EQ(defaultSettings("").LutDir, "Documents/Vornak/LUTs");
  // Comparing the whole text fixes the key names, their order and the compact form at once, so a
  // key added to Settings has to be added here too.
  EXPECT_EQ(DumpJSON(s.ToJSON()).value(),
            R"({"backup_root":"/home/ed/Documents/Vornak Backup","auto_backup":true,"backup_hours":6,)"
            R"("mirror_footage":false,"library_roots":["/home/ed/Videos/Vornak Footage"],)"
            R"("lut_dir":"/home/ed/Documents/Vornak/LUTs","render_dir":"/home/ed/Videos/Vornak Renders",)"
            R"("offload_dests":["/home/ed/Videos/Vornak Footage"]})");
}

TEST(Settings, LoadTable) {
  const Settings d = defaultSettings("/h");
  // Works on a copy of the defaults, so what one case changes does not reach the next.
  auto with = [&](auto change) {
    Settings s = d;
    change(s);
    return s;
  };
  // A file is taken whole or not at all: "wrong type" holds a usable backup_root, yet all the
  // defaults are expected because backup_hours is a text. Hours that are a number but out of range
  // are only replaced; 1 and 168 are the outermost values kept, 0 and 169 the first ones refused.
  const struct {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    Settings want;
  } cases[] = {
      {"no file", std::nullopt, d},
      {"hours 0", R"({"backup_hours":0})", d},
      {"hours 169", R"({"backup_hours":169})", d},
      {"hours 1", R"({"backup_hours":1})", with([](Settings& s) { s.BackupHours = 1; })},
      {"hours 168", R"({"backup_hours":168})", with([](Settings& s) { s.BackupHours = 168; })},
      {"keys left out keep defaults", R"({"lut_dir":"/luts","auto_backup":false})",
       with([](Settings& s) { s.LutDir = "/luts", s.AutoBackup = false; })},
      {"garbage", "\x01\x02 not json", d},
      {"truncated", R"({"backup_root":"/b","library_ro)", d},
      {"not an object", "[1,2]", d},
      {"wrong type", R"({"backup_root":"/b","backup_hours":"6"})", d},
      {"empty", "", d},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir = FreshDir("load");
    if (c.file) Write(dir / kSettingsFile, *c.file);
    EXPECT_EQ(loadSettings(dir, "/h"), c.want);
  }
  // Here the name exists but cannot be read as a file, which is a different path from a missing
  // file.
  TestDir dir = FreshDir("folder");
  fs::create_directory(dir / kSettingsFile);
  EXPECT_EQ(loadSettings(dir, "/h"), d) << "a folder in the file's place";
}

TEST(Settings, SaveWritesOwnerOnlyAndLoadsBack) {
  TestDir dir = FreshDir("save");
  Settings s = defaultSettings("/h");
  s.BackupHours = 24;
  s.LibraryRoots = {"/a", "/b"};
  ASSERT_TRUE(saveSettings(dir, s));
  // Loading with another home shows that every folder came from the file: one left out would come
  // back under /x and differ from s.
  EXPECT_EQ(loadSettings(dir, "/x"), s);
  struct stat st {};
  ASSERT_EQ(stat((dir / kSettingsFile).c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
  std::ifstream in(dir / kSettingsFile);
  std::string first;
  // The first read takes the opening brace and the second replaces it with the line of the first
  // key.
  std::getline(in, first);
  std::getline(in, first);
  EXPECT_EQ(first, R"(  "backup_root": "/h/Documents/Vornak Backup",)") << "two-space indent";
}

TEST(Settings, SaveFailureLeavesTheOldFile) {
  TestDir dir = FreshDir("savefail");
  Settings s = defaultSettings("/h");
  ASSERT_TRUE(saveSettings(dir, s));
  // A folder where the temporary file goes makes the write fail before the rename.
  fs::create_directory(dir / "settings.json.tmp");
  // Changed after the good save, so the load below can tell the old file from the new one.
  s.LutDir = "/new";
  EXPECT_FALSE(saveSettings(dir, s));
  EXPECT_EQ(loadSettings(dir, "/h").LutDir, "/h/Documents/Vornak/LUTs");
}

TEST(Settings, CheckTable) {
  const struct {
    const char* name;
    std::string params;
    std::string error;  // empty: valid
    // Called only when no error is expected, which is why the failing cases can leave it null.
    std::function<void(const Settings&)> check;
  } cases[] = {
      {"relative lut_dir", R"({"lut_dir":"LUTs"})", R"("LUTs" is not a full folder path)", nullptr},
      {"trimmed before quoting", R"({"render_dir":"  films "})", R"("films" is not a full folder path)",
       nullptr},
      {"relative list entry", R"({"offload_dests":["/a","b"]})", R"("b" is not a full folder path)", nullptr},
      {"NUL in a folder", "{\"backup_root\":\"/a\\u0000b\"}", "\"/a\\x00b\" is not a full folder path",
       nullptr},
      {"wrong type", R"({"library_roots":"/a"})", R"(settings: "library_roots" must be a list of texts)",
       nullptr},
      {"hours as text", R"({"backup_hours":"6"})", R"(settings: "backup_hours" must be a whole number)",
       nullptr},
      {"not an object", "[1]", "settings must be a JSON object", nullptr},
      {"repeats dropped, another case kept where case counts",
       R"({"library_roots":["/Footage/A","/Footage/A/","/footage/a","/B"]})", "",
       [](const Settings& s) {
         // Four entries become three: the trailing slash is cleaned away, which makes the second a
         // repeat of the first, while the lower-case one stays a folder of its own where the disk
         // tells case apart.
         EXPECT_EQ(s.LibraryRoots, (std::vector<std::string>{"/Footage/A", "/footage/a", "/B"}));
       }},
      {"empty entries dropped", R"({"offload_dests":["", "  ", "/x"]})", "",
       [](const Settings& s) { EXPECT_EQ(s.OffloadDests, std::vector<std::string>{"/x"}); }},
      {"cleaned", R"({"lut_dir":" /a//b/./c/../d/ "})", "",
       [](const Settings& s) { EXPECT_EQ(s.LutDir, "/a/b/d"); }},
      {"empty folder stays empty", R"({"render_dir":""})", "",
       [](const Settings& s) { EXPECT_EQ(s.RenderDir, ""); }},
      {"keys left out keep their settings", R"({"backup_hours":12})", "",
       [](const Settings& s) {
         EXPECT_TRUE(s.AutoBackup);
         EXPECT_EQ(s.BackupHours, 12);
         EXPECT_EQ(s.LibraryRoots, std::vector<std::string>{"/h/Videos/Vornak Footage"});
         EXPECT_EQ(s.LutDir, "/h/Documents/Vornak/LUTs");
       }},
      {"a stored folder left alone is not checked", R"({"mirror_footage":true})", "",
       [](const Settings& s) {
         EXPECT_TRUE(s.MirrorFootage);
         EXPECT_EQ(s.RenderDir, "relative");
       }},
      {"hours out of range", R"({"backup_hours":169,"auto_backup":true})", "",
       [](const Settings& s) {
         EXPECT_EQ(s.BackupHours, 6);
         EXPECT_TRUE(s.AutoBackup);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = ParseJSON(c.params);
    ASSERT_TRUE(params);
    Settings current = defaultSettings("/h");
    // Each case starts with this invalid folder, so a check of the whole result instead of the
    // keys in the request would fail the valid cases too.
    current.RenderDir = "relative";  // as a hand-edited file may hold
    auto got = checkSettings(*params, current);
    if (!c.error.empty()) {
      // Must come before error() is read. A failed ASSERT leaves the whole test, so the cases
      // after it do not run.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      c.check(*got);
    }
  }
}

TEST(Settings, TenThousandRoots) {
  json roots = json::array();
  // The remainder makes each folder appear twice, 5000 entries apart, so 10000 entries come down
  // to 5000. First appearances keep their order, which leaves /footage/4999 last.
  for (int i = 0; i < 10000; ++i) roots.push_back(Sprintf("/footage/%d", i % 5000));
  auto got = checkSettings(json{{"library_roots", roots}}, Settings{});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->LibraryRoots.size(), 5000u);
  EXPECT_EQ(got->LibraryRoots.back(), "/footage/4999");
}

}  // namespace
}  // namespace vornak::desktop
