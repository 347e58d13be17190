// How big the window opens: the wanted size scaled by the monitor's scale, fitted into 94 % of
// the work area, or maximized on small screens. A pure function, so the rules can be tested
// without a display.
#pragma once

namespace vornak {

struct WorkArea {
  int width = 0, height = 0;  // physical pixels; 0 when unknown
};

struct WindowSize {
  int width = 0, height = 0;  // physical pixels
  bool maximize = false;
};

// want_w/want_h in 96-dpi pixels (0 means 1280 × 820); dpi as the system reports it (below 96
// counts as 96).
WindowSize ChooseWindowSize(int want_w, int want_h, int dpi, WorkArea area);

// A 96-dpi size in physical pixels.
inline int ScaleForDpi(int v, int dpi) { return v * (dpi < 96 ? 96 : dpi) / 96; }

}  // namespace vornak
