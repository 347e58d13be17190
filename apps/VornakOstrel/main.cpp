// VornakOstrel, the proxy program: one window over the controller. The controller exists before
// the window does and reaches it through a LateHost, filled in once the window is ready.
#include <cstdlib>

#include "core/bridge/extract_ui.h"
#include "ostrel/app/app.h"
#include "ostrel/app/pipeline.h"
#include "ostrel/app/service.h"
#include "ostrel/ui/pages.h"
#include "platform/appdata.h"
#include "platform/single_instance.h"
#include "shell/window.h"

using namespace vornak;

int main(int argc, char** argv) {
  const std::filesystem::path dir = AppDataDir("Ostrel");
  // The claim is a local of main declared before the app, so it is held until after app.Close()
  // has saved. `vornak add`, `vornak import` and `vornak queue --clear-finished` claim the same
  // name and refuse to work while it is taken.
  auto instance = SingleInstance::Acquire("Local\\VornakOstrel", [] { RaiseWindow(); });
  if (!instance) return 0;  // the running window has been asked to come forward

  auto late = std::make_shared<LateHost>();
  AppOptions options;
  options.dir = dir;
  options.host = late;
  auto service = OpenOstrelService(dir);
  // A tools_error from here is passed on to App instead of being checked, so the window still
  // opens when one is set.
  auto pipeline = MakeOstrelPipeline(*service, dir);
  options.service = service;
  options.pipeline = pipeline.processor;
  options.tools_error = pipeline.tools_error;
  App app(std::move(options));

  auto pages = ExtractUI(dir, kOstrelVersion, OstrelPages());
  if (!pages) Fatal(kOstrelTitle, "Ostrel could not prepare its window: " + pages.error().Message());

  WindowOptions w;
  w.title = kOstrelTitle;
  w.version = kOstrelVersion;
  w.browser_data_dir = (dir / "WebView2").string();
  w.page_host = "ostrel";
  w.page_dir = pages->string();
  w.start_url = app.bridge().HomeURL();
  w.init_script = app.bridge().InitScript();
  w.width = 1400, w.height = 880;
  w.min_width = 1000, w.min_height = 640;
  if (const char* shot = std::getenv("VORNAK_SCREENSHOT")) w.screenshot_path = shot;
  // The host goes into the LateHost before Start, so that work begun there already has a window to
  // reach. The callbacks capture app and late by reference, which holds because both outlive Run.
  w.on_ready = [&](std::shared_ptr<Host> host) {
    late->Set(std::move(host));
    app.Start();
  };
  w.on_message = [&](const std::string& text, const std::string& url) {
    app.bridge().HandleMessage(text, url);
  };
  w.on_navigation = [&](const std::string& url, bool user) { return app.bridge().Navigation(url, user); };
  w.on_new_window = [&](const std::string& url) { app.bridge().NewWindow(url); };
  // Returning true lets the window close; with work running, the user's answer decides.
  w.on_close_requested = [&] {
    if (!app.Running()) return true;
    return late->Confirm(
        kOstrelTitle,
        "Clips are still being prepared or uploaded. Quit now? Ostrel carries on from where it "
        "stopped next time you open it.");
  };
  Run(w, &argc, &argv);
  // Close comes after Run has returned, and a failed save ends in Fatal instead of a silent exit.
  if (auto saved = app.Close(); !saved)
    Fatal(kOstrelTitle, "Ostrel could not save its list of work; changes since it last could are lost: " +
                            saved.error().Message());
  return 0;
}
