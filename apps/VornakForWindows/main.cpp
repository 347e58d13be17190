// VornakForWindows, the desktop program: one window over the desktop controller. The controller
// exists before the window does and reaches it through a LateHost, filled in once the window is
// ready; closing the window while a job runs asks first.
#include <cstdlib>

#include "core/api/site.h"
#include "core/bridge/extract_ui.h"
#include "desktop/app/app.h"
#include "desktop/ui/pages.h"
#include "platform/appdata.h"
#include "platform/executable.h"
#include "platform/single_instance.h"
#include "shell/window.h"

using namespace vornak;
using namespace vornak::desktop;

int main(int argc, char** argv) {
  // The service's own origin, or a loopback stand-in with VORNAK_DESKTOP_DEV=1 (development).
  const std::string site = ChooseSite("");
  const std::filesystem::path dir = AppDataDir(kDataName);
  auto instance = SingleInstance::Acquire("Local\\VornakForWindows", [] { RaiseWindow(); });
  if (!instance) return 0;  // the running window has been asked to come forward

  auto late = std::make_shared<LateHost>();
  DesktopOptions options;
  options.site = site;
  options.dir = dir;
  options.exe_dir = ExecutableDir();
  options.version = kVersion;
  options.host = late;
  auto made = App::New(std::move(options));
  if (!made) Fatal(kTitle, made.error().Message());
  App& app = **made;

  auto pages = ExtractUI(dir, kVersion, DesktopPages());
  if (!pages) Fatal(kTitle, std::string(kTitle) + " could not prepare its pages: " + pages.error().Message());

  WindowOptions w;
  w.title = kTitle;
  w.version = kVersion;
  w.browser_data_dir = (dir / "WebView2").string();
  w.page_host = "desktop";
  w.page_dir = pages->string();
  w.start_url = app.HomeURL() + "#starting";
  w.recover_url = app.HomeURL() + "#home";
  w.init_script = app.InitScript();
  w.width = 1440, w.height = 920;  // scaled by the display's DPI, as the proxy program's
  w.maximized = true;              // and no minimum size
  if (const char* shot = std::getenv("VORNAK_SCREENSHOT")) w.screenshot_path = shot;
  w.on_ready = [&](std::shared_ptr<Host> host) {
    late->Set(std::move(host));
    app.Start();
  };
  w.on_message = [&](const std::string& text, const std::string& url) { app.HandleMessage(text, url); };
  w.on_navigation = [&](const std::string& url, bool user) { return app.Navigation(url, user); };
  w.on_new_window = [&](const std::string& url) { app.NewWindow(url); };
  w.on_close_requested = [&] {
    if (!app.AnyRunning()) return true;
    return late->Confirm(kTitle, "A render, card copy or backup is still running. Quit and stop it?");
  };
  Run(w, &argc, &argv);
  app.Close();
  return 0;
}
