/*
 * Runs CardLabel on real folders, and on a tmpfs mounted for the occasion, to check where the
 * climb ends.
 */
#include "core/files/card_label.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

TEST(CardLabel, FoldersAndCameraStructure) {
  TestDir folder("cardlabel");
  fs::path root = folder.path();
  // Both DCIM and 100_PANA count as camera folders, so the climb from the inner one ends at Day 2.
  fs::create_directories(root / "Shoot" / "Day 2" / "DCIM" / "100_PANA");
  fs::create_directories(root / "A001" / "PRIVATE" / "M4ROOT" / "CLIP");
  std::ofstream(root / "A001" / "PRIVATE" / "M4ROOT" / "CLIP" / "C0001.MP4") << "x";
  fs::create_directories(root / "Ingest" / "B_MEDIA");
  const struct {
    const char* name;
    fs::path in;
    std::string want;
  } cases[] = {
      {"plain folder", root / "Shoot" / "Day 2", "Day 2"},
      {"trailing slash", root / "Shoot" / "Day 2" / "", "Day 2"},
      {"climbs out of DCIM/100_PANA", root / "Shoot" / "Day 2" / "DCIM" / "100_PANA", "Day 2"},
      {"file inside CLIP/M4ROOT/PRIVATE", root / "A001" / "PRIVATE" / "M4ROOT" / "CLIP" / "C0001.MP4",
       "A001"},
      {"name ending in MEDIA", root / "Ingest" / "B_MEDIA", "Ingest"},
      {"dot elements cleaned", root / "Shoot" / "." / "Day 2" / "DCIM" / ".." / "DCIM", "Day 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CardLabel(c.in), c.want);
  }
}

// A tmpfs carries no volume label, so the answer falls back to the mount folder's name, CARD_E.
// Skipped without root or where mounting is refused.
TEST(CardLabel, UnlabelledVolumeRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a card-like tmpfs needs root";
  TestDir folder("cardlabel-mnt");
  fs::path mnt = folder.path() / "CARD_E";
  fs::create_directories(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "tmpfs mount not allowed here";
  fs::create_directories(mnt / "DCIM" / "100CANON");
  std::ofstream(mnt / "DCIM" / "100CANON" / "IMG.MOV") << "x";
  EXPECT_EQ(CardLabel(mnt), "Card CARD_E");
  EXPECT_EQ(CardLabel(mnt / "DCIM"), "Card CARD_E");
  // 100CANON is not among the known camera names, so the climb from the file stops there, below
  // the mount point.
  EXPECT_EQ(CardLabel(mnt / "DCIM" / "100CANON" / "IMG.MOV"), "100CANON");
  // Reached even after a failed expectation, because EXPECT_EQ carries on; the mount would
  // otherwise outlive the test.
  umount(mnt.c_str());
}

}  // namespace
}  // namespace vornak
