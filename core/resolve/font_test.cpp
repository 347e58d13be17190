/*
 * Checks which font findFont picks with WINDIR unset and with WINDIR pointing at a temporary
 * folder.
 */
#include "core/resolve/font.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Restores WINDIR after a test that sets it.
struct WindirScope {
  // Empty when WINDIR was not set, so the destructor can tell that from a variable set to an empty
  // string.
  std::optional<std::string> saved;
  WindirScope() {
    if (const char* v = getenv("WINDIR")) saved = v;
  }
  ~WindirScope() {
    if (saved)
      setenv("WINDIR", saved->c_str(), 1);
    else
      unsetenv("WINDIR");
  }
};

// Passes only where the DejaVu font is installed at this path.
TEST(FindFont, DejaVuOnDebian) {
  WindirScope scope;
  unsetenv("WINDIR");
  EXPECT_EQ(findFont(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST(FindFont, WindowsFontsComeFirstInTheirOrder) {
  WindirScope scope;
  TestDir folder("windir");
  const fs::path win = folder.path();
  fs::create_directories(win / "Fonts");
  setenv("WINDIR", win.c_str(), 1);
  // findFont does not open the file, so one byte will do.
  std::ofstream(win / "Fonts" / "arial.ttf") << "x";
  EXPECT_EQ(findFont(), (win / "Fonts" / "arial.ttf").string());
  // Arial stays in place, so the new answer proves the order.
  std::ofstream(win / "Fonts" / "segoeui.ttf") << "x";
  EXPECT_EQ(findFont(), (win / "Fonts" / "segoeui.ttf").string());
}

}  // namespace
}  // namespace vornak
