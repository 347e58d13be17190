// Runs under Xvfb on a 3840 × 2160 screen (see CMakeLists.txt): as it is, with GDK_SCALE=2 and
// with GDK_DPI_SCALE=1.5; each run checks what its own settings give. The rows change GTK's
// gtk-xft-dpi as the desktop's settings daemon does when the user changes the text scale.
#include "shell/window_placement.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace vornak {
namespace {

int ProcessScale() {
  const char* s = std::getenv("GDK_SCALE");
  return s && std::atoi(s) > 1 ? std::atoi(s) : 1;
}

TEST(PlaceWindow, FollowsTheDesktopsTextScale) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run through ctest)";
  const char* text_scale = std::getenv("GDK_DPI_SCALE");
  if (text_scale && std::string(text_scale) == "1.5") {
    // The scale GTK applies to the desktop's 96 dpi.
    EXPECT_EQ(ScreenDpi(), 144);
    WindowPlacement got = PlaceWindow(1400, 880, 1000, 640);
    EXPECT_EQ(got.size.width, 2100);
    EXPECT_EQ(got.size.height, 1320);
    EXPECT_EQ(got.min_width, 1500);
    EXPECT_EQ(got.min_height, 960);
    return;
  }

  const struct {
    const char* name;
    int scale;    // GDK_SCALE of the run the row belongs to
    int xft_dpi;  // the setting in 1024ths of a dot per inch; -1: none
    int dpi;
    WindowSize size;
    int min_w, min_h;
  } cases[] = {
      {"no text scale: 96 dpi", 1, -1, 96, {1400, 880, false}, 1000, 640},
      {"144 dpi", 1, 144 * 1024, 144, {2100, 1320, false}, 1500, 960},
      {"120 dpi", 1, 120 * 1024, 120, {1750, 1100, false}, 1250, 800},
      {"192 dpi", 1, 192 * 1024, 192, {2800, 1760, false}, 2000, 1280},
      {"below 96 counts as 96", 1, 72 * 1024, 72, {1400, 880, false}, 1000, 640},
      {"window scale 2, no text scale", 2, -1, 192, {2800, 1760, false}, 2000, 1280},
      {"window scale 2 and 144 dpi: 94 % of the screen", 2, 144 * 1024, 288, {3609, 2030, false}, 3000, 1920},
  };
  GtkSettings* settings = gtk_settings_get_default();
  int checked = 0;
  for (const auto& c : cases) {
    if (c.scale != ProcessScale()) continue;
    SCOPED_TRACE(c.name);
    g_object_set(settings, "gtk-xft-dpi", c.xft_dpi, nullptr);
    EXPECT_EQ(ScreenDpi(), c.dpi);
    WindowPlacement got = PlaceWindow(1400, 880, 1000, 640);
    EXPECT_EQ(got.scale, c.scale);
    EXPECT_EQ(got.size.width, c.size.width);
    EXPECT_EQ(got.size.height, c.size.height);
    EXPECT_EQ(got.size.maximize, c.size.maximize);
    EXPECT_EQ(got.min_width, c.min_w);
    EXPECT_EQ(got.min_height, c.min_h);
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no row for window scale " << ProcessScale();
}

}  // namespace
}  // namespace vornak
