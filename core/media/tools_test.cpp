/*
 * Builds temporary folder trees holding dummy scripts and checks which path the search returns for
 * each tool; the scripts are located but not run. The last test uses the real environment instead,
 * so it passes only where both tools are installed.
 */
#include "core/media/tools.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/media/testclips.h"

namespace vornak {
namespace {

void Executable(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  // A file made by ofstream has no execute permission, which a real tool would have.
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

TEST(FindTools, OrderOfPlaces) {
  testclips::TempDir dir("tools");
  const auto exe = dir / "app", path1 = dir / "bin1", path2 = dir / "bin2";
  std::filesystem::create_directories(exe);
  Executable(path1 / "ffmpeg");
  Executable(path1 / "ffprobe");
  // "empty" and bin2 are never created, so the search has to get past a folder that does not exist
  // before it reaches bin1.
  const std::string search = (dir / "empty").string() + ":" + path1.string() + ":" + path2.string();

  // Only on PATH.
  auto [t1, st1] = FindToolsIn(exe, search);
  EXPECT_TRUE(st1);
  EXPECT_EQ(t1.FFmpeg, (path1 / "ffmpeg").string());
  EXPECT_EQ(t1.FFprobe, (path1 / "ffprobe").string());

  // Beside the executable beats PATH; the "ffmpeg" sub-folder beats both, for each tool alone.
  Executable(exe / "ffprobe");
  Executable(exe / "ffmpeg" / "ffmpeg");
  auto [t2, st2] = FindToolsIn(exe, search);
  EXPECT_TRUE(st2);
  EXPECT_EQ(t2.FFmpeg, (exe / "ffmpeg" / "ffmpeg").string());
  EXPECT_EQ(t2.FFprobe, (exe / "ffprobe").string());
  // Until now the sub-folder held only ffmpeg, so ffprobe came from beside the executable; adding
  // it there moves the result.
  Executable(exe / "ffmpeg" / "ffprobe");
  EXPECT_EQ(FindToolsIn(exe, search).first.FFprobe, (exe / "ffmpeg" / "ffprobe").string());
}

TEST(FindTools, AFolderNamedLikeTheToolIsNotTheTool) {
  testclips::TempDir dir("tools-folder");
  const auto exe = dir / "app";
  std::filesystem::create_directories(exe / "ffmpeg" / "ffmpeg");  // folder in the sub-folder
  std::filesystem::create_directories(exe / "ffmpeg" / "ffprobe");
  Executable(dir / "bin" / "ffmpeg");
  // ffmpeg: exe/ffmpeg is the sub-folder itself, a folder, so PATH is next. ffprobe: nowhere.
  auto [tools, st] = FindToolsIn(exe, (dir / "bin").string());
  EXPECT_EQ(tools.FFmpeg, (dir / "bin" / "ffmpeg").string());
  EXPECT_EQ(tools.FFprobe, "");
  // One missing tool fails the whole Status even though the ffmpeg path above was filled in.
  // ASSERT stops here on success, because the next lines read the error.
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrToolsMissing));
  EXPECT_EQ(st.error().Message(), "FFmpeg is missing from this installation — reinstall the app");
}

TEST(FindTools, NothingAnywhere) {
  auto [tools, st] = FindToolsIn("", "");
  EXPECT_EQ(tools.FFmpeg, "");
  EXPECT_EQ(tools.FFprobe, "");
  EXPECT_FALSE(st);
}

TEST(FindTools, FindsTheInstalledTools) {
  auto [tools, st] = FindTools();
  ASSERT_TRUE(st) << st.error().Message();
  // Only the file names are compared, since the folder depends on the machine.
  EXPECT_EQ(std::filesystem::path(tools.FFmpeg).filename(), "ffmpeg");
  EXPECT_EQ(std::filesystem::path(tools.FFprobe).filename(), "ffprobe");
}

}  // namespace
}  // namespace vornak
