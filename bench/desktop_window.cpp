// VornakForWindows as the start-up benchmark (desktop_start_bench.mjs) opens it: the program's
// own controller, pages and window, signed in with a saved session, with 30 finished jobs in its
// list, opened on the job view. The entry differs from the program's in three ways, all for a
// start that ends on one known picture: the jobs are made before the window, the connection is
// checked before the window (the program checks it beside the window and then moves to the
// service's dashboard, which the benchmark does not time), and the picture waits for the page's
// two first answers: the full state (`hello`) and the job list (`jobs`).
#include <cstdlib>

#include "core/api/site.h"
#include "core/bridge/extract_ui.h"
#include "desktop/app/app.h"
#include "desktop/ui/pages.h"
#include "platform/appdata.h"
#include "shell/window.h"

using namespace vornak;
using namespace vornak::desktop;

int main(int argc, char** argv) {
  const std::filesystem::path dir = AppDataDir(kDataName);
  auto late = std::make_shared<LateHost>();
  DesktopOptions options;
  options.site = ChooseSite("");
  options.dir = dir;
  options.host = late;
  auto made = App::New(std::move(options));
  if (!made) Fatal(kTitle, made.error().Message());
  App& app = **made;
  for (int i = 0; i < int(Jobs::kKept); ++i) {
    auto [job, ctx] =
        app.jobs().New("offload", "Copying A" + std::to_string(101 + i) + " · day " + std::to_string(i));
    app.jobs().SetOutput(job.ID, "/media/backup/A" + std::to_string(101 + i));
    app.jobs().Finish(job.ID, {},
                      json{{"files", 40 + i}, {"bytes", 1LL << 36}, {"size", "64.0 GiB"}, {"copies", 2}});
  }
  if (!app.signedIn() || !app.checkOnline())
    Fatal(kTitle, "the benchmark needs a saved session and the service");

  auto pages = ExtractUI(dir, kVersion, DesktopPages());
  if (!pages) Fatal(kTitle, pages.error().Message());
  WindowOptions w;
  w.title = kTitle;
  w.version = kVersion;
  w.browser_data_dir = (dir / "WebView2").string();
  w.page_host = "desktop";
  w.page_dir = pages->string();
  w.start_url = app.HomeURL() + "#jobs";
  w.init_script = app.InitScript();
  w.width = 1280, w.height = 820;
  if (const char* shot = std::getenv("VORNAK_SCREENSHOT")) w.screenshot_path = shot;
  w.screenshot_deliveries = 2;
  w.on_ready = [&](std::shared_ptr<Host> host) { late->Set(std::move(host)); };
  w.on_message = [&](const std::string& text, const std::string& url) { app.HandleMessage(text, url); };
  w.on_navigation = [&](const std::string& url, bool user) { return app.Navigation(url, user); };
  Run(w, &argc, &argv);
  app.Close();
  return 0;
}
