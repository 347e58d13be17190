// The render job: checks a render request, then renders the cut on a task of its own (the model
// from the service or the backup, footage found or downloaded, the film written), reporting
// progress to the job and ending with the report.
#include <filesystem>

#include "core/base/text.h"
#include "core/render/model.h"
#include "core/resolve/cut_render.h"
#include "desktop/app/app.h"

namespace vornak::desktop {
namespace fs = std::filesystem;

Result<json> App::startRender(int64_t production, int64_t cut, const std::string& preset_id,
                              const std::string& out) {
  if (toolsErr_) return Fail(*toolsErr_);
  auto preset = FindRenderPreset(preset_id);
  if (!preset) return Fail("choose a format");
  if (production < 1 || cut < 1) return Fail("choose a cut to render");
  const fs::path path(out);
  const std::string last = path.filename().string();
  const size_t dot = last.rfind('.');
  if (out.empty() || !path.is_absolute() || dot == std::string::npos ||
      ToLower(last.substr(dot)) != ToLower(preset->Ext))
    return Fail("choose where to save the film");

  auto [job, ctx] = jobs_->New("render", "Rendering");
  jobs_->SetOutput(job.ID, out);
  const std::string id = job.ID;
  bool started = post([this, id, ctx, production, cut, preset = *preset, out] {
    CutRenderOptions o;
    o.tools = tools_;
    o.preset = preset;
    o.outPath = out;
    o.dataDir = opt_.dir;
    o.workName = id;
    o.probes = probes_;
    {
      std::lock_guard lock(mu_);
      o.backupRoot = settings_.BackupRoot;
      o.libraryRoots = settings_.LibraryRoots;
      o.lutDir = settings_.LutDir;
      o.online = online_;
    }
    auto report = RenderCut(
        ctx, *client_, o, production, cut,
        [this, &id](const RenderStep& step) { jobs_->Progress(id, step.Text(), step.Fraction); },
        [this, &id](const std::string& title) { jobs_->SetTitle(id, "Rendering " + title); });
    if (!report) return jobs_->Finish(id, Fail(report.error()));
    jobs_->Finish(id, {}, report->ToJSON());
  });
  if (!started) jobs_->Finish(id, Fail(ErrCancelled));
  auto now = jobs_->Get(id);
  return now ? now->ToJSON() : job.ToJSON();
}

}  // namespace vornak::desktop
