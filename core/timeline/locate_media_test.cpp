#include "core/timeline/locate_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vornak {
namespace {

namespace fs = std::filesystem;

class LocateMediaTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) /
            ("locate-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  fs::path Make(const std::string& rel) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "v";
    return p;
  }
  static Timeline Of(std::vector<std::string> paths) {
    Timeline t;
    for (auto& p : paths) {
      TimelineClip c;
      c.Path = p;
      t.Clips.push_back(c);
    }
    return t;
  }
  static std::vector<std::string> Paths(const Timeline& t) {
    std::vector<std::string> out;
    for (const auto& c : t.Clips) out.push_back(c.Path);
    return out;
  }
  fs::path root_;
};

TEST_F(LocateMediaTest, FindsMovedFilesByNameInAnyLetterCase) {
  fs::path here = Make("edit/here.mov");
  fs::path moved = Make("drive/Day 2/A001_C003.MOV");
  Make("drive/Day 2/a001_c004.txt");  // not a video: never indexed
  Timeline t = Of({here.string(), "/Volumes/Card/a001_c003.mov", "C:\\Media\\A001_C003.mov",
                   "/Volumes/Card/a001_c004.txt", "/Volumes/Card/gone.mov", "/Volumes/Card/a001_c003.mov"});
  auto missing = LocateMedia(Context::Background(), t, {(root_ / "drive").string()});
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_EQ(*missing, (std::vector<std::string>{"/Volumes/Card/a001_c004.txt", "/Volumes/Card/gone.mov"}));
  EXPECT_EQ(Paths(t), (std::vector<std::string>{here.string(), moved.string(), moved.string(),
                                                "/Volumes/Card/a001_c004.txt", "/Volumes/Card/gone.mov",
                                                moved.string()}));
}

// Depth-first, each folder's entries in name order; the first path found for a name wins, and
// the search folders count in the order given.
TEST_F(LocateMediaTest, FirstFoundWins) {
  fs::path a = Make("one/a/clip.mov");
  Make("one/b.mov");
  Make("one/b/clip.MOV");
  fs::path two = Make("two/b.mov");
  Timeline t = Of({"/x/clip.mov", "/x/b.mov"});
  ASSERT_TRUE(LocateMedia(Context::Background(), t, {(root_ / "two").string(), (root_ / "one").string()}));
  EXPECT_EQ(Paths(t), (std::vector<std::string>{a.string(), two.string()}));
}

// Folder links that lead back up, a search folder given twice or inside another, a folder that
// does not exist and hidden or system folders: the walk ends and finds what it should.
TEST_F(LocateMediaTest, LoopsRepeatsAndSkippedFolders) {
  fs::path real = Make("drive/footage/take.mov");
  Make("drive/.Trashes/old.mov");
  Make("drive/$RECYCLE.BIN/bin.mov");
  fs::create_directory_symlink(root_ / "drive", root_ / "drive/footage/up");
  fs::create_directory_symlink(root_ / "drive/footage", root_ / "drive/footage/self");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "drive/dangling");
  Timeline t = Of({"/x/take.mov", "/x/old.mov", "/x/bin.mov"});
  auto missing = LocateMedia(Context::Background(), t,
                             {(root_ / "drive").string(), (root_ / "drive/footage").string(),
                              (root_ / "drive").string(), (root_ / "nothing-here").string()});
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (std::vector<std::string>{"/x/old.mov", "/x/bin.mov"}));
  EXPECT_EQ(t.Clips[0].Path, real.string());
}

TEST_F(LocateMediaTest, LinkedFolderIsSearched) {
  fs::path real = Make("elsewhere/shot.mp4");
  fs::create_directories(root_ / "search");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "search/link");
  Timeline t = Of({"/x/SHOT.MP4"});
  auto missing = LocateMedia(Context::Background(), t, {(root_ / "search").string()});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  EXPECT_EQ(t.Clips[0].Path, real.string());
}

TEST_F(LocateMediaTest, NothingMissingWalksNothingAndCancelStopsTheWalk) {
  fs::path here = Make("here.mov");
  Make("drive/a/b.mov");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Timeline present = Of({here.string()});
  auto none = LocateMedia(ctx, present, {(root_ / "drive").string()});
  ASSERT_TRUE(none) << "no media missing: no walk, so nothing to cancel";
  EXPECT_TRUE(none->empty());

  Timeline gone = Of({"/x/b.mov"});
  auto stopped = LocateMedia(ctx, gone, {(root_ / "drive").string()});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(Is(stopped.error(), ErrCancelled));
  EXPECT_EQ(gone.Clips[0].Path, "/x/b.mov");
}

TEST(MediaFileName, BothSeparators) {
  EXPECT_EQ(MediaFileName("C:\\Media\\Day 1/A.mov"), "A.mov");
  EXPECT_EQ(MediaFileName("\\\\server\\share\\b.MXF"), "b.MXF");
  EXPECT_EQ(MediaFileName("plain.mov"), "plain.mov");
  EXPECT_EQ(MediaFileName(""), "");
}

}  // namespace
}  // namespace vornak
