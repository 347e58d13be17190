// The program's one window: GTK 3 with a WebKitGTK view showing the program's pages from a
// custom secure scheme, the bridge's script injected into every top-level document, page
// messages relayed from an isolated script world together with the document's URL, and the host
// operations (script, dialogs, opening files and addresses) the program logic uses.
//
// Run is called on the main thread, which becomes the UI thread; every GTK and WebKit call
// happens there. The Host operations may be called from any thread: Eval, Navigate and SetTitle
// are queued and never wait; dialogs are queued and the calling thread waits for the answer
// (called on the UI thread they run at once).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/host.h"

namespace vornak {

struct WindowOptions {
  std::string title;
  std::string version;  // "3.0.0"; told to a WebDriver session (see automation.h)
  std::string browser_data_dir;
  std::string page_scheme = "vornak";  // pages are served as <scheme>://<host>/…
  std::string page_host;
  std::string page_dir;
  std::string start_url;
  // The page shown when the page's web process has died (the first time; empty: start_url).
  std::string recover_url;
  std::string init_script;
  int width = 0, height = 0;
  bool maximized = false;
  int min_width = 0, min_height = 0;
  std::function<void(std::shared_ptr<Host>)> on_ready;
  std::function<void(const std::string& text, const std::string& url)> on_message;
  std::function<bool(const std::string& url, bool user_started)> on_navigation;  // true cancels
  std::function<void(const std::string& url)> on_new_window;
  std::function<bool()> on_close_requested;  // false keeps the window open
  // When set (tests, benchmarks), a PNG of the page is written once it has loaded and has run the
  // program's first `screenshot_deliveries` deliveries after the page first spoke (or 1.5 s after
  // loading, for a page that never speaks).
  std::string screenshot_path;
  int screenshot_deliveries = 1;
};

class WindowHost;

// Opens the window and runs its loop until it is closed. Returns after the window is gone.
// A window that cannot be made is fatal (Fatal with the program's message).
void Run(const WindowOptions& options, int* argc, char*** argv);

// Shows an error box without an owner window (or prints it when there is no display) and ends
// the process with exit code 1.
[[noreturn]] void Fatal(const std::string& title, const std::string& text);

// Asks the running window (from the single-instance listener's thread) to come forward.
void RaiseWindow();

}  // namespace vornak
