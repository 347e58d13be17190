/*
 * Checks folder creation on the real file system, with a TestDir for each test. Modes are compared
 * under a umask of 022, because the system strips those bits from the mode given to mkdir: 0700
 * comes through whole. The failure cases compare the full message, so a change of wording in the
 * functions or in ErrnoText shows up here.
 */
#include "platform/make_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the set-user-id, set-group-id and sticky bits beside the permissions and drops the file
  // type, so 02770 compares as one number.
  return st.st_mode & 07777;
}

TEST(MakeDirs, NewFoldersGetTheModeExistingOnesKeepTheirs) {
  TestDir folder("make-dirs");
  auto root = folder / "make_dirs";
  ASSERT_TRUE(MakeDirs(root / "team", 0755));
  // Set with chmod, as the umask does not apply to it.
  ASSERT_EQ(::chmod((root / "team").c_str(), 02770), 0);
  ::umask(022);

  ASSERT_TRUE(MakeDirs(root / "team" / "a" / "b", 0700));
  EXPECT_EQ(ModeOf(root / "team"), 02770u) << "an existing folder's mode must not change";
  // The team folder's set-group-id bit passes on to folders made inside it (the system does
  // that); the permission bits are the ones asked for.
  EXPECT_EQ(ModeOf(root / "team" / "a"), 02700u);
  EXPECT_EQ(ModeOf(root / "team" / "a" / "b"), 02700u);
  EXPECT_TRUE(MakeDirs(root / "team" / "a", 0755)) << "an existing folder is success";
  EXPECT_EQ(ModeOf(root / "team" / "a"), 02700u);
}

TEST(MakeDirs, FileInThePathFails) {
  TestDir folder("make-dirs-file");
  auto root = folder / "make_dirs_file";
  ASSERT_TRUE(MakeDirs(root, 0700));
  std::ofstream(root / "f") << "x";
  auto r = MakeDirs(root / "f" / "sub", 0700);
  ASSERT_FALSE(r);
  // The message names f, not sub: stat on f/sub fails, the call goes up to the parent f, and that
  // one is found to be a file.
  EXPECT_EQ(r.error().Message(), "create folder " + (root / "f").string() + ": not a directory");
}

TEST(MakeNewDir, NeverTakesOverAName) {
  TestDir folder("make-new-dir");
  auto root = folder / "make_new_dir";
  ASSERT_TRUE(MakeDirs(root, 0755));
  ::umask(022);
  ASSERT_TRUE(MakeNewDir(root / "scratch", 0700));
  EXPECT_EQ(ModeOf(root / "scratch"), 0700u);
  std::ofstream(root / "file") << "x";

  struct Case {
    std::filesystem::path dir;
    bool taken;
    std::string text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {root / "scratch", true, "file exists"},
           {root / "file", true, "file exists"},
           {root / "missing" / "scratch", false, "no such file or directory"},
       }) {
    auto r = MakeNewDir(c.dir, 0700);
    ASSERT_FALSE(r) << c.dir;
    // A missing parent must not match the sentinel, or a caller that tries another name on a clash
    // would treat it as one.
    EXPECT_EQ(Is(r.error(), ErrNameTaken), c.taken) << c.dir;
    EXPECT_EQ(r.error().Message(), c.text) << c.dir;
  }
}

TEST(MakeUniqueDir, EachCallGetsAFolderOfItsOwn) {
  TestDir folder("make-unique-dir");
  auto root = folder / "make_unique_dir";
  ASSERT_TRUE(MakeDirs(root, 0755));
  ::umask(022);
  auto a = MakeUniqueDir(root, "vnko-analyse-", 0700);
  auto b = MakeUniqueDir(root, "vnko-analyse-", 0700);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& made : {*a, *b}) {
    EXPECT_EQ(made.parent_path(), root);
    EXPECT_TRUE(made.filename().string().starts_with("vnko-analyse-")) << made;
    // Longer than the prefix, so something was added to make the name unique.
    EXPECT_GT(made.filename().string().size(), std::string("vnko-analyse-").size()) << made;
    EXPECT_EQ(ModeOf(made), 0700u);
  }

  auto r = MakeUniqueDir(root / "missing", "x-", 0700);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no such file or directory");
  // The parent is not made on the way, unlike with MakeDirs.
  EXPECT_FALSE(std::filesystem::exists(root / "missing"));
}

}  // namespace
}  // namespace vornak
