// The real window for tests that act on it as a user would, under Xvfb with xdotool
// (window_check_test.sh):
//
//   window_check page PAGE_DIR LOG            the window "Window check" on PAGE_DIR; what reaches
//                                             the program is appended to LOG, one JSON a line:
//                                             {"page": …} for each "note" request of the page,
//                                             {"dropped": path} for each drop the bridge hands on
//   window_check save PAGE_DIR LOG SUGGESTED  the same, and once the page has loaded the save
//                                             dialog for SUGGESTED; {"saved": path} when it closes
//   window_check source URI…                  a small window "Drag source" that offers the URIs
//                                             as a file drag (text/uri-list)
#include <gtk/gtk.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/bridge/bridge.h"
#include "shell/window.h"

using namespace vornak;

namespace {

std::mutex g_log_mu;
std::string g_log_path;

void Log(const json& line) {
  std::lock_guard lock(g_log_mu);
  std::ofstream(g_log_path, std::ios::app) << line.dump() << "\n" << std::flush;
}

// A window that drags the given URIs, as a file manager does.
int RunSource(int argc, char** argv) {
  gtk_init(&argc, &argv);
  static std::vector<std::string> uris(argv + 2, argv + argc);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(
      box, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        std::vector<gchar*> list;
        for (auto& u : uris) list.push_back(u.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
      }),
      nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "source") return RunSource(argc, argv);
  if (!((mode == "page" && argc == 4) || (mode == "save" && argc == 5))) {
    std::cerr << "usage: window_check page PAGE_DIR LOG | save PAGE_DIR LOG SUGGESTED | source URI…\n";
    return 2;
  }
  const std::string page_dir = argv[2], suggested = mode == "save" ? argv[4] : "";
  g_log_path = argv[3];
  std::shared_ptr<Host> host;
  TaskRunner tasks;
  std::unique_ptr<Bridge> bridge;

  BridgeConfig bc;
  bc.object_name = "vornakOstrel";
  bc.program_name = "Ostrel";
  bc.app_origin = "vornak://check";
  bc.eval = [&](const std::string& s) { host->Eval(s); };
  bc.dropped = [](const std::string& path) { Log(json{{"dropped", path}}); };
  bc.dispatch = [&](const std::string& method, const json& params, Trust) -> DispatchResult {
    if (method == "note" || method == "ready")
      Log(json{{"page", method == "ready" ? json("ready") : params}});
    if (method == "ready" && !suggested.empty()) {
      std::thread([&host, suggested] {
        Log(json{{"saved", host->SaveFile("Export for editing", suggested, "FCPXML", "*.fcpxml")}});
      }).detach();
    }
    return std::optional<json>();
  };
  bridge = std::make_unique<Bridge>(bc, tasks);

  WindowOptions o;
  o.title = "Window check";
  o.browser_data_dir =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/window-check-data";
  o.page_host = "check";
  o.page_dir = page_dir;
  o.start_url = bridge->HomeURL();
  o.init_script = bridge->InitScript();
  o.width = 640, o.height = 400;
  o.on_ready = [&](std::shared_ptr<Host> h) { host = h; };
  o.on_message = [&](const std::string& text, const std::string& url) { bridge->HandleMessage(text, url); };
  o.on_navigation = [&](const std::string& url, bool user) { return bridge->Navigation(url, user); };
  o.on_new_window = [&](const std::string& url) { bridge->NewWindow(url); };
  Run(o, &argc, &argv);
  tasks.Drain();
  return 0;
}
