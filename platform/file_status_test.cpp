#include "platform/file_status.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>

namespace vornak {
namespace {

namespace fs = std::filesystem;

TEST(FileStatus, SizeAndModificationTime) {
  fs::path dir = fs::path(testing::TempDir()) / "file-status";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path p = dir / "C0001.MP4";
  std::ofstream(p, std::ios::binary) << std::string(12345, 'v');
  struct utimbuf t {
    1700000000, 1712345678
  };
  ASSERT_EQ(::utime(p.c_str(), &t), 0);

  auto st = StatFile(p);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->Size, 12345);
  EXPECT_EQ(st->ModifiedSeconds, 1712345678);

  // Through a link: the file's own status.
  fs::create_symlink(p, dir / "link.mp4");
  EXPECT_EQ(StatFile(dir / "link.mp4").value().ModifiedSeconds, 1712345678);

  auto missing = StatFile(dir / "gone.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "no such file or directory");
}

TEST(FileStatus, Exists) {
  fs::path dir = fs::path(testing::TempDir()) / "file-exists";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "proxy.mp4") << "x";
  fs::create_symlink(dir / "proxy.mp4", dir / "good-link");
  fs::create_symlink(dir / "removed.mp4", dir / "dangling-link");
  struct Case {
    fs::path path;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {dir / "proxy.mp4", true},
           {dir, true},
           {dir / "good-link", true},
           {dir / "dangling-link", false},  // its file is gone
           {dir / "removed.mp4", false},
           {dir / "proxy.mp4" / "x", false},
       }) {
    EXPECT_EQ(FileExists(c.path.string()), c.want) << c.path;
  }
}

}  // namespace
}  // namespace vornak
