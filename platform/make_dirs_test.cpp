#include "platform/make_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace vornak {
namespace {

unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Mode bits only: new folders under a setgid folder inherit its setgid bit, as the system wants.
unsigned PermissionsOf(const std::filesystem::path& p) { return ModeOf(p) & 0777; }

TEST(MakeDirs, NewFoldersGetTheModeExistingOnesKeepTheirs) {
  auto root = std::filesystem::path(testing::TempDir()) / "make_dirs";
  std::filesystem::remove_all(root);
  ASSERT_TRUE(MakeDirs(root / "team", 0755));
  ASSERT_EQ(::chmod((root / "team").c_str(), 02770), 0);
  ::umask(022);

  ASSERT_TRUE(MakeDirs(root / "team" / "a" / "b", 0700));
  EXPECT_EQ(ModeOf(root / "team"), 02770u) << "an existing folder's mode must not change";
  EXPECT_EQ(PermissionsOf(root / "team" / "a"), 0700u);
  EXPECT_EQ(PermissionsOf(root / "team" / "a" / "b"), 0700u);
  EXPECT_TRUE(MakeDirs(root / "team" / "a", 0755)) << "an existing folder is success";
  EXPECT_EQ(PermissionsOf(root / "team" / "a"), 0700u);
}

TEST(MakeDirs, FileInThePathFails) {
  auto root = std::filesystem::path(testing::TempDir()) / "make_dirs_file";
  std::filesystem::remove_all(root);
  ASSERT_TRUE(MakeDirs(root, 0700));
  std::ofstream(root / "f") << "x";
  auto r = MakeDirs(root / "f" / "sub", 0700);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "create folder " + (root / "f").string() + ": not a directory");
}

}  // namespace
}  // namespace vornak
