/*
 * Checks that a TestDir is unique, goes away with its contents, and is made under TEST_TMPDIR.
 * Inner scopes end before the last checks, because removal happens in the destructor.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

TEST(TestDir, IsFreshAndGoesWithEverythingInIt) {
  fs::path first, second;
  {
    TestDir a("same");
    TestDir b("same");
    first = a.path();
    second = b.path();
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_empty(first));
    EXPECT_TRUE(first.filename().string().starts_with("vornak-same-")) << first;
    // Nested files, and a folder whose write permission a test took away.
    fs::create_directories(a / "deep" / "er");
    std::ofstream(a / "deep" / "er" / "clip.mov") << "frames";
    fs::create_directories(a / "locked");
    std::ofstream(a / "locked" / "kept.txt") << "kept";
    // Without write permission an ordinary user cannot unlink kept.txt, so the destructor's first
    // removal fails and its retry has to work.
    fs::permissions(a / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // b is destroyed before a, so the link dangles by the time a is removed.
    fs::create_symlink(b.path(), a / "link-to-b");
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

TEST(TestDir, FollowsTheRunsTemporaryRoot) {
  TestDir root("root");
  const char* old = std::getenv("TEST_TMPDIR");
  // Copied because setenv may invalidate what getenv returned; afterwards `old` only tells set
  // from unset.
  std::string saved = old ? old : "";
  setenv("TEST_TMPDIR", root.path().c_str(), 1);
  {
    TestDir inner("inner");
    EXPECT_EQ(inner.path().parent_path(), root.path());
  }
  if (old)
    setenv("TEST_TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TEST_TMPDIR");
  EXPECT_TRUE(fs::is_empty(root.path()));
}

}  // namespace
}  // namespace vornak
