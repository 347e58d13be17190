/*
 * Builds small folder trees on disk and checks which files Discover and FindByName return. Each
 * case changes one property, such as name, size, folder or encoding, so that a single rule decides
 * it. Where several files are expected, the list is compared in order or only counted when the
 * walk's order is open.
 */
#include "core/files/discover.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Only names and sizes matter to the code under test, so the content is filler. Parent folders
// come first because an ofstream does not create them.
void Make(const fs::path& p, size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << std::string(size, 'v');
}

TEST(Discover, CardRules) {
  TestDir folder("discover-card");
  fs::path card = folder.path();
  Make(card / "clip.MOV", 1 << 20);
  Make(card / "._clip.MOV", 1 << 20);   // side-car
  Make(card / "thumb.mp4", 10 * 1024);  // too small
  Make(card / "PRIVATE/M4ROOT/CLIP/C0002.MP4", 70000);
  // Large enough to pass the size limit, so only the extension can exclude it; the three files in
  // skipped folders below are sized the same way.
  Make(card / "PRIVATE/M4ROOT/CLIP/C0002.XML", 70000);
  Make(card / ".Spotlight-V100/x.mov", 70000);
  Make(card / "$Recycle.Bin/y.mov", 70000);
  Make(card / "System Volume Information/z.mov", 70000);
  Make(card / "A/b.MXF", 65536);  // exactly the minimum

  auto found = Discover(card);
  ASSERT_TRUE(found);
  std::vector<std::string> rel;
  for (const auto& f : *found) {
    rel.push_back(f.RelPath);
    EXPECT_EQ(f.Root, card.string());
    EXPECT_EQ(f.Path, (card / f.RelPath).string());
  }
  // Upper case sorts before lower case in byte order, so "clip.MOV" comes last.
  EXPECT_EQ(rel, (std::vector<std::string>{"A/b.MXF", "PRIVATE/M4ROOT/CLIP/C0002.MP4", "clip.MOV"}));

  auto single = Discover(card / "thumb.mp4");  // a chosen file counts whatever its size
  ASSERT_TRUE(single);
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ(single->at(0).RelPath, "thumb.mp4");
  // For a single file the root is its parent folder.
  EXPECT_EQ(single->at(0).Root, card.string());
  // An existing file of another type gives an empty list, while a missing path gives an error.
  EXPECT_TRUE(Discover(card / "PRIVATE/M4ROOT/CLIP/C0002.XML")->empty());
  EXPECT_FALSE(Discover(card / "missing"));
}

TEST(FindByName, StopsAtTheFileLimit) {
  TestDir folder("findbyname");
  fs::path root = folder.path();
  Make(root / "a/C0001.MP4", 10);
  Make(root / "b/c0001.mp4", 20);
  Make(root / ".hidden/C0001.MP4", 30);
  auto far = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto all = FindByName(root, {"c0001.mp4"}, 1000, far);
  EXPECT_EQ(all["c0001.mp4"].size(), 2u);
  // Both visible files match, so whichever is visited first is the one result, and the second
  // visit ends the walk.
  auto one = FindByName(root, {"c0001.mp4"}, 1, far);
  EXPECT_EQ(one["c0001.mp4"].size(), 1u);
  // The deadline has been reached by the first check, so nothing is collected.
  EXPECT_TRUE(FindByName(root, {"c0001.mp4"}, 1000, std::chrono::steady_clock::now()).empty());
}

// A name in another encoding (here Latin-1 "é") cannot travel as JSON text: such files are left
// out, and the rest of the card is still found, so the queue stays savable.
TEST(Discover, LeavesOutPathsThatAreNotUTF8) {
  TestDir folder("discover-latin1");
  fs::path root = folder.path();
  Make(root / "C0001.MP4", 70000);
  Make(root / "Caf\xe9.MP4", 70000);
  // The file's own name is valid here; the folder's byte spoils it, because the whole path is
  // checked.
  Make(root / "Sc\xe8ne/C0001.MP4", 70000);

  auto found = Discover(root);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(0).RelPath, "C0001.MP4");
  EXPECT_TRUE(Discover(root / "Caf\xe9.MP4")->empty());

  auto far = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto byName = FindByName(root, {"c0001.mp4"}, 1000, far);
  ASSERT_EQ(byName["c0001.mp4"].size(), 1u);
  EXPECT_EQ(byName["c0001.mp4"][0].path, (root / "C0001.MP4").string());
}

}  // namespace
}  // namespace vornak
