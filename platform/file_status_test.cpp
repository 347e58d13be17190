#include "platform/file_status.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

TestDir FreshDir(const char* name) { return TestDir(name); }

// `bytes` bytes of `fill` written over the file (from its start), modified at 1712345678.
void WriteModified(const fs::path& p, size_t bytes, char fill) {
  std::ofstream(p, std::ios::binary | (fs::exists(p) ? std::ios::in : std::ios::openmode{}))
      << std::string(bytes, fill);
  struct utimbuf t {
    1700000000, 1712345678
  };
  ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

TEST(FileStatus, SizeAndModificationTime) {
  const TestDir dir = FreshDir("file-status");
  fs::path p = dir / "C0001.MP4";
  WriteModified(p, 12345, 'v');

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

TEST(FileStatus, VersionTellsARewrittenFile) {
  const TestDir dir = FreshDir("file-version");
  fs::path p = dir / "A001C003.MOV";
  WriteModified(p, 4096, 'a');
  const FileStatus before = StatFile(p).value();
  EXPECT_FALSE(before.Version.empty());
  EXPECT_EQ(StatFile(p).value().Version, before.Version);  // unchanged

  // Rewritten in place with as many bytes, its modification time put back: only Version tells.
  WriteModified(p, 4096, 'b');
  const FileStatus rewritten = StatFile(p).value();
  EXPECT_EQ(rewritten.Size, before.Size);
  EXPECT_EQ(rewritten.ModifiedSeconds, before.ModifiedSeconds);
  EXPECT_NE(rewritten.Version, before.Version);

  // Replaced by another file of the same size and time.
  fs::path other = dir / "other.mov";
  WriteModified(other, 4096, 'c');
  fs::rename(other, p);
  const FileStatus replaced = StatFile(p).value();
  EXPECT_EQ(replaced.Size, rewritten.Size);
  EXPECT_EQ(replaced.ModifiedSeconds, rewritten.ModifiedSeconds);
  EXPECT_NE(replaced.Version, rewritten.Version);
}

TEST(FileStatus, Exists) {
  const TestDir dir = FreshDir("file-exists");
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
