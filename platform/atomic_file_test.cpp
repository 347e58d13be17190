#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WriteFileAtomic, CreatesFoldersAndReplaces) {
  TestDir folder("atomic");
  auto dir = folder / "atomic" / "a" / "b";
  auto file = dir / "queue.json";
  ASSERT_TRUE(writeFileAtomic(file, "first"));
  EXPECT_EQ(Read(file), "first");
  ASSERT_TRUE(writeFileAtomic(file, "second, longer"));
  EXPECT_EQ(Read(file), "second, longer");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0022, 0644u & ~0022u);
}

TEST(WriteFileAtomic, FailureKeepsOldFile) {
  TestDir folder("atomic-fail");
  auto dir = folder / "atomic-fail";
  auto file = dir / "x.json";
  ASSERT_TRUE(writeFileAtomic(file, "old"));
  // A folder where the temporary file would go makes the write fail before the rename.
  std::filesystem::create_directory(file.string() + ".tmp");
  auto r = writeFileAtomic(file, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("x.json.tmp"), std::string::npos);
  EXPECT_EQ(Read(file), "old");
}

// A ".tmp" left behind (by a crash, or planted) passes nothing on: not its wider mode, and a
// link there does not lead the write into another file.
TEST(WriteFileAtomic, StaleTemporaryFileIsReplacedNotReused) {
  TestDir folder("atomic-stale");
  auto dir = folder / "atomic-stale";
  std::filesystem::create_directories(dir);
  auto file = dir / "session.bin";
  auto tmp = dir / "session.bin.tmp";

  { std::ofstream(tmp) << "stale and longer than the new data"; }
  ASSERT_EQ(chmod(tmp.c_str(), 0666), 0);
  ASSERT_TRUE(writeFileAtomic(file, "secret", 0600));
  EXPECT_EQ(Read(file), "secret");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto victim = dir / "other.txt";
  { std::ofstream(victim) << "not to be touched"; }
  std::filesystem::create_symlink(victim, tmp);
  ASSERT_TRUE(writeFileAtomic(file, "again", 0600));
  EXPECT_EQ(Read(victim), "not to be touched");
  EXPECT_EQ(Read(file), "again");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
}

}  // namespace
}  // namespace vornak
