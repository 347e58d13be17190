/*
 * Renders a film to a file in one of two ways and prints the report as JSON. With --cut, renderCut
 * uses the stored session and settings and leaves the work to RenderCut; otherwise ReadModel loads
 * a model from a JSON file and Render works from that, with footage looked up under --media. Both
 * ways share the checks on preset and output path, one interruptible context, and printReport.
 * Progress goes to standard error, which keeps the JSON on standard output clean for other
 * programs.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "apps/vornak/command.h"
#include "core/api/client.h"
#include "core/api/identity.h"
#include "core/api/site.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/media/tools.h"
#include "core/render/model.h"
#include "core/render/render.h"
#include "core/resolve/cut_render.h"
#include "core/resolve/font.h"
#include "core/resolve/library.h"
#include "core/session/session.h"
#include "desktop/app/app.h"
#include "desktop/app/settings.h"
#include "platform/appdata.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace vornak::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "render MODEL.json OUT [--preset ID] [--media DIR] [--luts DIR] | render --cut PROD/CUT OUT [--preset "
    "ID] "
    "[--data DIR]";

// "Rendering (step 2 of 5)…  42%" on one line of the terminal, redrawn when it changes.
class ProgressLine {
 public:
  void Show(const RenderStep& step) {
    const std::string message = step.Text();
    const int percent = int(step.Fraction * 100);
    // Steps can differ in text at the same percentage, so both are compared.
    if (percent == percent_ && message == message_) return;
    percent_ = percent;
    message_ = message;
    std::fprintf(stderr, "\r\033[K%s %3d%%", TerminalText(message).c_str(), percent);
    std::fflush(stderr);
  }
  void End() {
    if (percent_ >= 0) std::fprintf(stderr, "\n");
  }

 private:
  // -1 matches no real percentage, so the first step is drawn even at 0%, and End adds no line
  // break when nothing was shown.
  int percent_ = -1;
  std::string message_;
};

Result<RenderModel> ReadModel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Sprintf("could not read %s", path.c_str()));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto j = ParseJSON(text);
  // The parse error is kept as the cause of the new one, which names the file.
  if (!j)
    return Fail(
        Error(Sprintf("%s is not a render model: %s", path.c_str(), j.error().Message().c_str()), j.error()));
  return RenderModel::FromJSON(*j);
}

// The report on stdout, or the error on stderr.
int printReport(const Result<RenderReport>& report) {
  if (!report) return Die(TerminalText(report.error().Message()));
  auto text = DumpJSON(report->ToJSON(), 2);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
}

// The render job of the desktop program for a cut of the service: its model from the service (or
// the backup), footage from this computer, the backup or the service, with the settings and the
// session of the desktop program's data folder (or --data DIR).
int renderCut(const ArgReader& r, const std::string& ref, const RenderPreset& preset, const fs::path& out,
              const Context& ctx) {
  long long prod = 0, cut = 0;
  char tail = 0;
  // The extra %c catches trailing text: "12/34" reads two values and passes, "12/34x" reads three
  // and "12" only one, so both are refused. Numbers below 1 are refused too.
  if (std::sscanf(ref.c_str(), "%lld/%lld%c", &prod, &cut, &tail) != 2 || prod < 1 || cut < 1)
    return Die("choose a cut to render");
  auto [tools, found] = FindTools();
  if (!found) return Die(found.error().Message());
  SetClientIdentity({"vornak-desktop", desktop::kTitle, "VornakForWindows", desktop::kVersion});
  const fs::path dir = r.Flag("data") ? fs::path(*r.Flag("data")) : AppDataDir(desktop::kDataName);
  const char* home = std::getenv("HOME");
  const desktop::Settings settings = desktop::loadSettings(dir, home != nullptr ? home : "");
  auto client = NewClient(ChooseSite(""), LoadSession(dir));
  // Changed tokens are written back to the same folder, so the next run starts from the current
  // session. The folder is captured by value, so the callback does not depend on this function's
  // locals.
  client->OnTokens([dir](const std::optional<Tokens>& t) { SaveSession(dir, t); });

  CutRenderOptions o;
  o.tools = tools;
  o.preset = preset;
  o.outPath = out.string();
  o.dataDir = dir;
  // The process id keeps the work names of two renders running at once apart.
  o.workName = "render-" + std::to_string(::getpid());
  o.backupRoot = settings.BackupRoot;
  o.libraryRoots = settings.LibraryRoots;
  o.lutDir = settings.LutDir;
  // Signed in counts as online: without a connection the model comes from the backup.
  o.online = client->Tokens().has_value();

  ProgressLine line;
  RenderProgress progress;
  if (IsTerminal(StdStream::Err)) progress = [&](const RenderStep& step) { line.Show(step); };
  auto report = RenderCut(ctx, *client, o, prod, cut, progress, nullptr);
  // Ends the progress line first, so that the report or error starts on a line of its own.
  line.End();
  return printReport(report);
}

const Command kRender("render", kUsage, [](const Args& args) {
  ArgReader r(args, {"preset", "media", "luts", "cut", "data"});
  if (!r.error().empty()) return Die(r.error());
  const auto cut = r.Flag("cut");
  // With --cut the only positional argument is OUT; without it there are two, the model and OUT.
  // OUT is last in both, which is why back() finds it below.
  if (r.Positional().size() != (cut ? 1u : 2u)) return Die(std::string("usage: vornak ") + kUsage);
  Context ctx = CancelOnInterrupt(SecondInterrupt::EndsProgram);

  auto preset = FindRenderPreset(r.Flag("preset").value_or("mp4_1080"));
  if (!preset) return Die("choose a format");
  std::error_code ec;
  const fs::path out = fs::absolute(r.Positional().back(), ec);
  // extension() includes the dot, and lower-casing lets FILM.MP4 pass for a preset whose Ext is
  // ".mp4". Checking here stops a wrong name before any rendering starts.
  if (ec || ToLower(out.extension().string()) != preset->Ext) return Die("choose where to save the film");
  if (cut) return renderCut(r, *cut, *preset, out, ctx);

  auto model = ReadModel(r.Positional()[0]);
  if (!model) return Die(model.error().Message());
  auto [tools, found] = FindTools();
  if (!found) return Die(found.error().Message());

  // The media folder stands in for the library and the proxy folders; nothing is downloaded.
  std::optional<Library> library;
  // search.library points into the optional above, so library must stay in place until Render
  // returns. Without --media the search stays empty.
  FootageSearch search;
  if (auto media = r.Flag("media")) {
    library.emplace(std::vector<fs::path>{*media});
    search.library = &*library;
    search.named = {*media, {}, SharedProxyNames(*model)};
  }

  RenderSettings settings;
  settings.Preset = *preset;
  settings.OutPath = out.string();
  settings.LUTDir = r.Flag("luts").value_or("");
  // A missing font is no error here; the renderer gets an empty path.
  settings.FontFile = findFont().value_or("");

  ProgressLine line;
  RenderProgress progress;
  if (IsTerminal(StdStream::Err)) progress = [&](const RenderStep& step) { line.Show(step); };
  auto report = Render(ctx, tools, *model, FootageResolver(std::move(search)), progress, settings);
  line.End();
  return printReport(report);
});

}  // namespace
}  // namespace vornak::cli
