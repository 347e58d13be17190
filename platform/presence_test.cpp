#include "platform/presence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/file_status.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Every answer matches FileExists, the one-lookup-per-path answer, for each kind of entry.
TEST(PresenceCheck, AnswersAsFileExists) {
  TestDir folder("presence");
  fs::path dir = folder / "presence";
  fs::create_directories(dir / "card" / "sub");
  std::ofstream(dir / "card" / "A001.MOV") << "x";
  fs::create_symlink(dir / "card" / "A001.MOV", dir / "card" / "good-link.mov");
  fs::create_symlink(dir / "card" / "gone.mov", dir / "card" / "dangling.mov");
  fs::create_directories(dir / "locked");
  std::ofstream(dir / "locked" / "B001.MOV") << "x";
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0300), 0);  // may be searched, not listed

  struct Case {
    fs::path path;
    bool present;
  } cases[] = {
      {dir / "card" / "A001.MOV", true},
      {dir / "card" / "A002.MOV", false},
      {dir / "card" / "a001.mov", false},
      {dir / "card" / "sub", true},
      {dir / "card" / "good-link.mov", true},
      {dir / "card" / "dangling.mov", false},
      {dir / "pulled" / "A001.MOV", false},
      {dir / "card" / "A001.MOV" / "x", false},
      {dir / "locked" / "B001.MOV", true},
      {dir / "locked" / "B002.MOV", false},
      {"/", true},
      {"relative-name", FileExists("relative-name")},
  };
  PresenceCheck check;
  for (const auto& c : cases) {
    EXPECT_EQ(check.Exists(c.path.string()), c.present) << c.path;
    EXPECT_EQ(FileExists(c.path.string()), c.present) << c.path;
  }
  // Asked again from the same listing: the same answers.
  for (const auto& c : cases) EXPECT_EQ(check.Exists(c.path.string()), c.present) << c.path;
  ::chmod((dir / "locked").c_str(), 0700);
}

// A check sees the disk as it was when it first listed a folder; the next check sees it as it is.
TEST(PresenceCheck, ANewCheckSeesAPulledCard) {
  TestDir folder("presence-card");
  fs::path card = folder / "presence-card";
  fs::create_directories(card);
  std::ofstream(card / "C0001.MP4") << "x";
  PresenceCheck before;
  EXPECT_TRUE(before.Exists((card / "C0001.MP4").string()));
  fs::remove_all(card);
  EXPECT_FALSE(PresenceCheck().Exists((card / "C0001.MP4").string()));
}

}  // namespace
}  // namespace vornak
