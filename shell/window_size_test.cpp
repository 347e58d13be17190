/*
 * Runs ChooseWindowSize over a table of screens and sizes, then checks ScaleForDpi by itself.
 */
#include "shell/window_size.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(ChooseWindowSize, Cases) {
  // The laptop row rounds down: 1366 * 94 / 100 gives 1284. The 1024 × 700 row is maximized for
  // its width, below 1100; its height just meets the limit.
  const struct {
    const char* name;
    int want_w, want_h, dpi;
    WorkArea area;
    WindowSize want;
  } cases[] = {
      {"fits at 96 dpi", 1400, 880, 96, {1920, 1040}, {1400, 880, false}},
      {"94 % of a small laptop", 1400, 880, 96, {1366, 728}, {1284, 684, false}},
      {"too small: maximized", 1400, 880, 96, {1024, 700}, {1024, 700, true}},
      {"144 dpi scales up", 1400, 880, 144, {3840, 2100}, {2100, 1320, false}},
      {"unknown work area", 1400, 880, 96, {0, 0}, {1400, 880, false}},
      {"zero means 1280 x 820", 0, 0, 96, {1920, 1080}, {1280, 820, false}},
      {"dpi below 96 counts as 96", 1400, 880, 72, {1920, 1080}, {1400, 880, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSize got = ChooseWindowSize(c.want_w, c.want_h, c.dpi, c.area);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.maximize, c.want.maximize);
  }
  // Multiplying before dividing keeps the fraction: 144 / 96 alone would be 1 in integers.
  EXPECT_EQ(ScaleForDpi(1000, 144), 1500);
  EXPECT_EQ(ScaleForDpi(640, 144), 960);
}

}  // namespace
}  // namespace vornak
