#include "shell/window_placement.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace vornak {

namespace {

GdkMonitor* primaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

int windowScale(GdkMonitor* monitor) {
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

}  // namespace

int ScreenDpi() {
  // GTK keeps the text resolution per logical pixel, set from its settings once they are read
  // (-1 when none is set).
  gtk_settings_get_default();
  GdkScreen* screen = gdk_screen_get_default();
  double logical = screen ? gdk_screen_get_resolution(screen) : -1;
  if (logical <= 0) logical = 96;
  return int(std::lround(logical * windowScale(primaryMonitor())));
}

WindowPlacement PlaceWindow(int want_w, int want_h, int min_w, int min_h) {
  GdkMonitor* monitor = primaryMonitor();
  WindowPlacement out;
  out.scale = windowScale(monitor);
  out.dpi = ScreenDpi();
  WorkArea area;
  if (monitor) {
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    area = {r.width * out.scale, r.height * out.scale};
  }
  out.size = ChooseWindowSize(want_w, want_h, out.dpi, area);
  if (min_w > 0 && min_h > 0) {
    // Never larger than the window itself, which already fits the screen.
    out.min_width = std::min(ScaleForDpi(min_w, out.dpi), out.size.width);
    out.min_height = std::min(ScaleForDpi(min_h, out.dpi), out.size.height);
  }
  return out;
}

}  // namespace vornak
