#include "core/timeline/locate_media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

class LocateMediaTest : public testing::Test {
 protected:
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
  TestDir folder_{"locate"};
  fs::path root_ = folder_.path();
};

TEST_F(LocateMediaTest, FindsMovedFilesByNameInAnyLetterCase) {
  fs::path here = Make("edit/here.mov");
  fs::path moved = Make("drive/Day 2/A001_C003.MOV");
  fs::path other = Make("drive/Day 2/a001_c005.mov");
  Make("drive/Day 2/a001_c004.txt");  // not a video: never indexed
  Timeline t = Of({here.string(), "/Volumes/Card/a001_c003.mov", "C:\\Media\\A001_C005.MOV",
                   "/Volumes/Card/a001_c004.txt", "/Volumes/Card/gone.mov", "/Volumes/Card/a001_c003.mov"});
  auto missing = LocateMedia(Context::Background(), t, {(root_ / "drive").string()});
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_EQ(missing->Missing,
            (std::vector<std::string>{"/Volumes/Card/a001_c004.txt", "/Volumes/Card/gone.mov"}));
  EXPECT_TRUE(missing->Ambiguous.empty());
  EXPECT_EQ(Paths(t), (std::vector<std::string>{here.string(), moved.string(), other.string(),
                                                "/Volumes/Card/a001_c004.txt", "/Volumes/Card/gone.mov",
                                                moved.string()}));
}

// Where several files have the name, the folders decide, not the order of the walk or of the
// search folders.
TEST_F(LocateMediaTest, FoldersDecideNotWalkOrder) {
  Make("one/a/clip.mov");
  fs::path b = Make("one/b/clip.MOV");
  Make("one/b.mov");
  fs::path two = Make("two/Day 2/b.mov");
  Timeline t = Of({"/x/b/clip.mov", "/Volumes/Day 2/b.mov"});
  ASSERT_TRUE(LocateMedia(Context::Background(), t, {(root_ / "one").string(), (root_ / "two").string()}));
  EXPECT_EQ(Paths(t), (std::vector<std::string>{b.string(), two.string()}));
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
  EXPECT_EQ(missing->Missing, (std::vector<std::string>{"/x/old.mov", "/x/bin.mov"}));
  EXPECT_EQ(t.Clips[0].Path, real.string());
}

// The walk stays on the chosen folder's own tree: a link to a folder elsewhere (to "/", say) is
// not followed.
TEST_F(LocateMediaTest, LinkedFolderIsNotFollowed) {
  Make("elsewhere/shot.mp4");
  fs::create_directories(root_ / "search");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "search/link");
  fs::create_directory_symlink("/", root_ / "search/root");
  Timeline t = Of({"/x/SHOT.MP4"});
  auto missing = LocateMedia(Context::Background(), t, {(root_ / "search").string()});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Missing, (std::vector<std::string>{"/x/SHOT.MP4"}));
  EXPECT_EQ(t.Clips[0].Path, "/x/SHOT.MP4");
}

// Camera names repeat on every card: the copy whose folders match the timeline's own path is
// taken, a copy never serves two cards, and copies the folders cannot tell apart are left out.
TEST_F(LocateMediaTest, SameNameOnSeveralCards) {
  fs::path a = Make("drive/Day 1/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4");
  fs::path b = Make("drive/Day 1/A002/PRIVATE/M4ROOT/CLIP/C0001.MP4");
  Make("drive/Backup/DCIM/C0007.MP4");
  Make("drive/Copy/DCIM/C0007.MP4");
  fs::path only = Make("drive/B001/C0009.MP4");
  Timeline t =
      Of({"/Volumes/A002/PRIVATE/M4ROOT/CLIP/C0001.MP4", "E:\\A001\\PRIVATE\\M4ROOT\\CLIP\\C0001.MP4",
          "/Volumes/Untitled/DCIM/C0007.MP4", "/Volumes/B001/C0009.MP4", "/Volumes/B002/C0009.MP4"});
  auto found = LocateMedia(Context::Background(), t, {(root_ / "drive").string()});
  ASSERT_TRUE(found);
  EXPECT_EQ(Paths(t), (std::vector<std::string>{b.string(), a.string(), "/Volumes/Untitled/DCIM/C0007.MP4",
                                                only.string(), "/Volumes/B002/C0009.MP4"}));
  EXPECT_EQ(found->Ambiguous, (std::vector<std::string>{"/Volumes/Untitled/DCIM/C0007.MP4"}));
  EXPECT_EQ(found->Missing, (std::vector<std::string>{"/Volumes/B002/C0009.MP4"}))
      << "B001's copy belongs to B001's clip";

  // A file the timeline already uses where it stands is not given to a second card's clip.
  Timeline used = Of({only.string(), "/Volumes/B002/C0009.MP4"});
  auto second = LocateMedia(Context::Background(), used, {(root_ / "drive").string()});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Missing, (std::vector<std::string>{"/Volumes/B002/C0009.MP4"}));
}

// Only regular files are media: a FIFO or a device where the timeline points is not found (its
// read would block for ever), and one in a search folder is never indexed.
TEST_F(LocateMediaTest, FifosAndDevicesAreNotMedia) {
  fs::create_directories(root_ / "drive");
  const fs::path fifo = root_ / "drive" / "pipe.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ / "drive" / "zero.mov");
  Timeline t = Of({fifo.string(), "/dev/tty", "/x/zero.mov"});
  auto found = LocateMedia(Context::Background(), t, {(root_ / "drive").string()});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Missing, (std::vector<std::string>{fifo.string(), "/dev/tty", "/x/zero.mov"}));
  EXPECT_FALSE(IsMediaFile(fifo.string()));
  EXPECT_FALSE(IsMediaFile("/dev/null"));
  EXPECT_FALSE(IsMediaFile((root_ / "drive").string()));
}

TEST_F(LocateMediaTest, NothingMissingWalksNothingAndCancelStopsTheWalk) {
  fs::path here = Make("here.mov");
  Make("drive/a/b.mov");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Timeline present = Of({here.string()});
  auto none = LocateMedia(ctx, present, {(root_ / "drive").string()});
  ASSERT_TRUE(none) << "no media missing: no walk, so nothing to cancel";
  EXPECT_TRUE(none->Missing.empty());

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
