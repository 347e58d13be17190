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

}  // namespace
}  // namespace vornak
