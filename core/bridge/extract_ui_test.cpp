/*
 * Extracts over a data folder prepared with an older version and a leftover file, then checks
 * content, clean-up and permissions.
 */
#include "core/bridge/extract_ui.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

TEST(ExtractUI, RewritesVersionFolderAndRemovesOthers) {
  TestDir folder("extract");
  fs::path dir = folder.path();
  fs::create_directories(dir / "ui" / "2.9.0");
  fs::create_directories(dir / "ui" / "3.0.0");
  // The temporary stream closes at the end of the statement, so the file is written out before the
  // extraction starts.
  std::ofstream(dir / "ui" / "3.0.0" / "stale.js") << "old";
  std::vector<EmbeddedFile> files = {
      {"index.html", "<!doctype html>"}, {"img/logo.svg", "<svg/>"}, {"../escape.txt", "no"}};
  auto out = ExtractUI(dir, "3.0.0", files);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, dir / "ui" / "3.0.0");
  std::ifstream in(*out / "img" / "logo.svg");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "<svg/>");
  EXPECT_FALSE(fs::exists(*out / "stale.js"));
  EXPECT_FALSE(fs::exists(dir / "ui" / "2.9.0"));
  EXPECT_FALSE(fs::exists(dir / "ui" / "escape.txt"));
  // The mask keeps the rwx bits, so this compares with 0600, and the folder below with 0700.
  EXPECT_EQ(fs::status(*out / "index.html").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(*out).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace vornak
