#include "platform/disk.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(Disk, MountPointsAndFreeSpace) {
  EXPECT_TRUE(IsMountPoint("/"));
  EXPECT_TRUE(IsMountPoint("/proc"));
  EXPECT_FALSE(IsMountPoint("/proc/self"));
  auto free = FreeSpace(testing::TempDir());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(FreeSpace("/no/such/folder/anywhere").has_value());
  EXPECT_EQ(VolumeLabel("/proc"), "");  // not a block device
}

// The folder for tests lies on a file system that minds case (FAT is tested with the offload,
// where a FAT image can be mounted); a path still to be made is judged by its nearest parent.
TEST(Disk, IgnoresCaseOnlyWhereTheFileSystemDoes) {
  EXPECT_FALSE(IgnoresCase(testing::TempDir()));
  EXPECT_FALSE(IgnoresCase(std::filesystem::path(testing::TempDir()) / "not/made/yet"));
  EXPECT_FALSE(IgnoresCase("/proc/self"));
}

}  // namespace
}  // namespace vornak
