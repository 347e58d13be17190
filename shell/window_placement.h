// Where the window opens on this screen: the size rule (window_size.h) fed with the screen's
// real DPI and work area. The DPI is the text scale the desktop sets (Xft/DPI through XSETTINGS,
// gtk-xft-dpi in GTK's settings.ini, GDK_DPI_SCALE) times GDK's window scale (GDK_SCALE), so
// 144 dpi opens the window half as big again as 96 dpi does. UI thread, after GTK has started.
#pragma once

#include "shell/window_size.h"

namespace vornak {

struct WindowPlacement {
  WindowSize size;                    // physical pixels
  int min_width = 0, min_height = 0;  // physical pixels; 0 when there is no minimum
  int scale = 1;                      // GDK's window scale: GTK sizes are physical / scale
  int dpi = 96;
};

// The screen's DPI in physical pixels per inch (96 when the desktop sets none).
int ScreenDpi();

// want_w/want_h and min_w/min_h in 96-dpi pixels, as WindowOptions gives them.
WindowPlacement PlaceWindow(int want_w, int want_h, int min_w, int min_h);

}  // namespace vornak
