/*
 * Scales the wanted size to physical pixels first, so that it compares directly with the work
 * area.
 */
#include "shell/window_size.h"

#include <algorithm>

namespace vornak {

WindowSize ChooseWindowSize(int want_w, int want_h, int dpi, WorkArea area) {
  if (want_w == 0) want_w = 1280, want_h = 820;
  if (dpi < 96) dpi = 96;
  int w = ScaleForDpi(want_w, dpi), h = ScaleForDpi(want_h, dpi);
  if (area.width <= 0 || area.height <= 0) return {w, h, false};
  int allow_w = area.width * 94 / 100, allow_h = area.height * 94 / 100;
  if (w <= allow_w && h <= allow_h) return {w, h, false};
  // Reached only when the wanted size does not fit; at 144 dpi the limits are 1650 × 1050.
  if (area.width < ScaleForDpi(1100, dpi) || area.height < ScaleForDpi(700, dpi)) {
    return {area.width, area.height, true};
  }
  return {std::min(allow_w, w), std::min(allow_h, h), false};
}

}  // namespace vornak
