#include "core/files/same_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {
namespace fs = std::filesystem;

// On a file system that keeps letter case (the temporary folder here), folders that differ only
// in case are two folders; spellings of one folder are one. Case-blind disks: the card-copy tests.
TEST(SameFolder, ByTheFileSystemsOwnRule) {
  TestDir folder("same-folder");
  const fs::path root = folder.path();
  fs::create_directories(root / "Footage");
  fs::create_directories(root / "footage");
  fs::create_directory_symlink(root / "Footage", root / "link");
  const struct {
    const char* name;
    fs::path a, b;
    bool same;
  } cases[] = {
      {"another case is another folder", root / "Footage", root / "footage", false},
      {"another case, not made yet", root / "New/Day", root / "new/day", false},
      {"cleaned spellings", root / "Footage", root / "x/../Footage/./", true},
      {"not made yet, same names", root / "New/Day", root / "New//Day/", true},
      {"through a link", root / "link", root / "Footage", true},
      {"other names", root / "Footage/A", root / "Footage/B", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameFolder(c.a, c.b), c.same);
    if (std::string(c.name) != "through a link") {
      EXPECT_EQ(FolderKey(c.a) == FolderKey(c.b), c.same);
    }
  }
}

}  // namespace
}  // namespace vornak
