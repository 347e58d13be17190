#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace vornak {
namespace {

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WriteFileAtomic, CreatesFoldersAndReplaces) {
  auto dir = std::filesystem::path(testing::TempDir()) / "atomic" / "a" / "b";
  std::filesystem::remove_all(dir.parent_path().parent_path());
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
  auto dir = std::filesystem::path(testing::TempDir()) / "atomic-fail";
  std::filesystem::remove_all(dir);
  auto file = dir / "x.json";
  ASSERT_TRUE(writeFileAtomic(file, "old"));
  // A folder where the temporary file would go makes the write fail before the rename.
  std::filesystem::create_directory(file.string() + ".tmp");
  auto r = writeFileAtomic(file, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("x.json.tmp"), std::string::npos);
  EXPECT_EQ(Read(file), "old");
}

}  // namespace
}  // namespace vornak
