#include "apps/vornak/desktop_app.h"

#include "core/api/site.h"
#include "core/media/tools.h"

namespace vornak::cli {

Result<std::unique_ptr<desktop::App>> OpenDesktop(const ArgReader& a) {
  desktop::DesktopOptions o;
  o.site = ChooseSite("");
  o.dir = DesktopDataDir(a);
  // The command line starts no tool itself: the backup and the cut list never run ffmpeg.
  o.find_tools = [] { return std::pair<Tools, Status>{Tools{}, Status()}; };
  auto app = desktop::App::New(std::move(o));
  if (!app) return app;
  (*app)->checkOnline();
  return app;
}

}  // namespace vornak::cli
