#include "core/render/render.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/base/random.h"
#include "core/base/text.h"
#include "core/media/ffmpeg_text.h"
#include "core/media/probe.h"
#include "core/media/probe_cache.h"
#include "core/media/process.h"
#include "core/render/filter_option.h"
#include "core/render/limited_writer.h"
#include "core/render/plan.h"
#include "core/render/source_picture.h"
#include "core/render/stages.h"
#include "platform/atomic_file.h"
#include "platform/make_dirs.h"
#include "platform/os_error.h"

namespace vornak {

namespace fs = std::filesystem;
using namespace render;

namespace {

constexpr int kDefaultMaxInputs = 48;

// One step of the render, weighted by its share of the work.
struct RenderStage {
  double weight = 0;
  int64_t frames = 0;
  std::function<Status(const std::function<void(int64_t)>& framesDone)> run;
};

// Removes a file, or a folder with everything in it, when the render ends, however it ends.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

Result<fs::path> MakeWorkDir(const std::string& given) {
  std::error_code ec;
  if (!given.empty()) {
    fs::create_directories(given, ec);
    if (ec)
      return Fail(
          Sprintf("could not create the work folder %s: %s", given.c_str(), ErrnoText(ec.value()).c_str()));
    fs::permissions(given, fs::perms::owner_all, ec);
    if (ec)
      return Fail(
          Sprintf("could not create the work folder %s: %s", given.c_str(), ErrnoText(ec.value()).c_str()));
    return fs::path(given);
  }
  auto made = MakeUniqueDir(fs::temp_directory_path(ec), "vornak-render-", 0700);
  if (!made) return Fail(Wrap(made.error(), "could not create a work folder"));
  return *made;
}

// Runs one ffmpeg stage: the graph goes into a script in the work folder, progress comes from
// "-progress", and a failure is told with the last line ffmpeg wrote.
Status runJob(const Context& ctx, const Tools& tools, const Plan& p, const Job& job, const fs::path& workDir,
              const std::function<void(int64_t)>& framesDone) {
  const fs::path script = workDir / (job.name + ".filter");
  std::string graph;
  for (size_t i = 0; i < job.chains.size(); ++i) graph += (i ? ";\n" : "") + job.chains[i];
  if (auto w = writeFileAtomic(script, graph, 0600); !w) return w;

  ProcessSpec cmd;
  cmd.Program = tools.FFmpeg;
  cmd.Args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-progress", "pipe:1", "-nostats"};
  for (const auto& in : job.inputs) cmd.Args.insert(cmd.Args.end(), in.begin(), in.end());
  cmd.Args.push_back(filterOption(ctx, tools));
  cmd.Args.push_back(script.string());
  cmd.Args.insert(cmd.Args.end(), job.outputArgs.begin(), job.outputArgs.end());
  cmd.OnStdoutLine = [&](std::string_view line) {
    if (auto f = progressFrames(line, p.r)) framesDone(*f);
  };
  LimitedWriter errors;
  cmd.OnStderrLine = [&](std::string_view line) {
    errors.Write(line);
    errors.Write("\n");
  };
  auto r = RunProcess(ctx, std::move(cmd));
  if (!r) return Fail(r.error());
  if (r->Succeeded()) return {};
  if (auto err = ctx.Err()) return Fail(*err);
  return Fail(Sprintf("FFmpeg could not render %s: %s", job.name.c_str(), lastLine(errors.Text()).c_str()));
}

// A track of one part is already whole; several parts are joined by stream copy.
Status joinParts(const Context& ctx, const Tools& tools, int track, const std::vector<fs::path>& parts,
                 const fs::path& workDir, const fs::path& out) {
  std::error_code ec;
  if (parts.size() == 1) {
    fs::rename(parts[0], out, ec);
    if (ec) return Fail(Sprintf("could not rename %s: %s", parts[0].c_str(), ErrnoText(ec.value()).c_str()));
    return {};
  }
  std::string list;
  for (const fs::path& part : parts) {
    // Inside single quotes the concat format takes every byte as it is, a backslash included;
    // only the quote itself has to close, be escaped and reopen.
    std::string quoted;
    for (char c : part.string()) {
      if (c == '\'')
        quoted += "'\\''";
      else
        quoted += c;
    }
    list += "file '" + quoted + "'\n";
  }
  const fs::path listFile = workDir / Sprintf("v%d.txt", track);
  if (auto w = writeFileAtomic(listFile, list, 0600); !w) return w;
  ProcessSpec cmd;
  cmd.Program = tools.FFmpeg;
  cmd.Args = {"-hide_banner", "-nostdin", "-y", "-loglevel",       "error", "-f",   "concat",
              "-safe",        "0",        "-i", listFile.string(), "-c",    "copy", out.string()};
  auto r = RunProcess(ctx, std::move(cmd));
  if (!r) return Fail(r.error());
  if (r->Succeeded()) return {};
  if (auto err = ctx.Err()) return Fail(*err);
  return Fail(Sprintf("FFmpeg could not join track V%d: %s", track,
                      lastLine(r->Stdout + "\n" + r->StderrTail).c_str()));
}

// The plan, with what the probes told about each source's picture (see directFilmJob).
struct Planned {
  Plan plan;
  SourceShapes shapes;
};

Result<Planned> planRender(const Context& ctx, const Tools& tools, const RenderModel& model,
                           const RenderResolver& resolve, const RenderSettings& settings) {
  std::map<std::string, SourcePicture> pictures;
  std::mutex picturesMu;  // probes run side by side
  ProbeFunc probe = [&](const Context& c, const std::string& path) -> Result<MediaInfo> {
    auto report = settings.Probes ? settings.Probes->Report(c, tools, path) : ProbeOutput(c, tools, path);
    if (!report) return Fail(report.error());
    if (const auto pic = sourcePicture(*report)) {
      std::lock_guard lock(picturesMu);
      pictures[path] = *pic;
    }
    return ProbeReport(*report, fs::path(path).filename().string());
  };
  auto plan = buildPlan(ctx, probe, model, resolve, settings);
  if (!plan) return Fail(plan.error());
  Planned out{std::move(*plan), {}};
  for (const auto& [path, pic] : pictures) {
    if (fillsFrame(pic, out.plan.w, out.plan.h)) out.shapes.filling.insert(path);
    if (isFilmPicture(pic, out.plan.w, out.plan.h)) out.shapes.asFilm.insert(path);
  }
  return out;
}

// The ffmpeg runs of one render, in order, with what they share. The runs refer to its members:
// it stays where it was made until they have run.
class Runs {
 public:
  Runs(const Context& ctx, const Tools& tools, const Planned& planned, const fs::path& workDir)
      : ctx_(ctx), tools_(tools), p_(planned.plan), shapes_(planned.shapes), workDir_(workDir) {}

  // Each picture track in parts to lossless files, joined into one file per track.
  void AddTracks(int maxInputs) {
    const double filmFrames = double(p_.durF);
    for (size_t t = 0; t < p_.tracks.size(); ++t) {
      const int track = int(t) + 1;
      auto parts = std::make_shared<std::vector<fs::path>>();
      const auto split = splitParts(p_.tracks[t], maxInputs);
      for (size_t k = 0; k < split.size(); ++k) {
        const fs::path out = workDir_ / Sprintf("v%d_part%03d.mkv", track, int(k));
        parts->push_back(out);
        int64_t frames = 0;
        for (const Segment& s : split[k]) frames += s.lenF;
        stages_.push_back({double(frames), frames, [this, part = split[k], track, k, out](const auto& done) {
                             auto job =
                                 trackPartJob(p_, part, track, int(k), workDir_.string(), out.string());
                             if (!job) return Status(Fail(job.error()));
                             return runJob(ctx_, tools_, p_, *job, workDir_, done);
                           }});
      }
      const fs::path trackFile = workDir_ / Sprintf("v%d.mkv", track);
      trackFiles_.push_back(trackFile.string());
      stages_.push_back({0.02 * filmFrames, p_.durF, [this, parts, track, trackFile](const auto&) {
                           return joinParts(ctx_, tools_, track, *parts, workDir_, trackFile);
                         }});
    }
  }

  // The sound mixed in chunks to float WAV files.
  void AddSound(const std::vector<std::vector<Segment>>& chunks) {
    for (size_t i = 0; i < chunks.size(); ++i) {
      const fs::path out = workDir_ / Sprintf("mix%03d.wav", int(i));
      chunkFiles_.push_back(out.string());
      stages_.push_back({0.15 * double(p_.durF), p_.durF, [this, chunk = chunks[i], out](const auto& done) {
                           return runJob(ctx_, tools_, p_, soundJob(p_, chunk, out.string()), workDir_, done);
                         }});
    }
  }

  // The film: the track files stacked, or (direct) the one track straight from its sources.
  void AddFilm(bool direct, const std::string& title, const fs::path& out) {
    stages_.push_back({double(p_.durF), p_.durF, [this, direct, title, out](const auto& done) -> Status {
                         if (!direct)
                           return runJob(ctx_, tools_, p_,
                                         finalJob(p_, title, chunkFiles_, trackFiles_, out.string()),
                                         workDir_, done);
                         auto job = directFilmJob(p_, title, chunkFiles_, p_.tracks[0], shapes_,
                                                  workDir_.string(), out.string());
                         if (!job) return Fail(job.error());
                         return runJob(ctx_, tools_, p_, *job, workDir_, done);
                       }});
  }

  // Runs every step in order, telling each one and the share done (below 1 until the film has
  // its name).
  Status Run(const RenderProgress& progress) {
    double total = 0;
    for (const RenderStage& s : stages_) total += s.weight;
    total = std::max(total, 1.0);
    double doneWeight = 0;
    RenderStep at{.Phase = RenderPhase::kRendering, .Steps = int(stages_.size())};
    auto tell = [&](double weight) {
      at.Fraction = std::min(0.995, weight / total);
      progress(at);
    };
    for (size_t k = 0; k < stages_.size(); ++k) {
      if (auto err = ctx_.Err()) return Fail(*err);
      const RenderStage& st = stages_[k];
      at.Step = int(k) + 1;
      tell(doneWeight);
      auto framesDone = [&](int64_t f) {
        tell(doneWeight + st.weight * std::min(1.0, double(f) / double(std::max<int64_t>(1, st.frames))));
      };
      if (auto r = st.run(framesDone); !r) return r;
      doneWeight += st.weight;
      tell(doneWeight);
    }
    return {};
  }

 private:
  const Context& ctx_;
  const Tools& tools_;
  const Plan& p_;
  const SourceShapes& shapes_;
  const fs::path workDir_;
  std::vector<RenderStage> stages_;
  std::vector<std::string> trackFiles_, chunkFiles_;
};

// Moves the finished film onto the target. When the name cannot be had the film is kept where it
// was made (hours of rendering are not thrown away) and the error says where.
Status nameFilm(const fs::path& partial, const fs::path& target, RemoveOnExit& partialGuard) {
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (!ec) return {};
  std::error_code removed;
  fs::remove(target, removed);
  fs::rename(partial, target, ec);
  if (!ec) return {};
  partialGuard.path.clear();
  return Fail(Sprintf("the film was rendered but could not be saved as %s: %s — it is kept as %s",
                      target.c_str(), ErrnoText(ec.value()).c_str(), partial.c_str()));
}

}  // namespace

Result<RenderReport> Render(const Context& ctx, const Tools& tools, const RenderModel& model,
                            const RenderResolver& resolve, const RenderProgress& progressIn,
                            RenderSettings settings) {
  if (settings.OutPath.empty()) return Fail("choose where to save the film");
  if (settings.MaxInputs < 1) settings.MaxInputs = kDefaultMaxInputs;
  const RenderProgress progress = progressIn ? progressIn : [](const RenderStep&) {};

  auto made = MakeWorkDir(settings.WorkDir);
  if (!made) return Fail(made.error());
  const fs::path workDir = *made;
  RemoveOnExit workGuard{workDir};
  settings.WorkDir = workDir.string();

  progress({.Phase = RenderPhase::kFinding});
  auto planned = planRender(ctx, tools, model, resolve, settings);
  if (!planned) return Fail(planned.error());
  const Plan& p = planned->plan;

  Runs runs(ctx, tools, *planned, workDir);
  const auto chunks = soundChunks(p.sounds, settings.MaxInputs);
  // One track that fits in one run goes straight from its sources into the film's encode;
  // otherwise each track is rendered to a lossless file first and the film stacks those.
  const bool direct = canRenderDirect(p, chunks.size(), settings.MaxInputs);
  if (settings.Preset.Video && !direct) runs.AddTracks(settings.MaxInputs);
  runs.AddSound(chunks);
  // A working name of this render's own, so that two renders of one target never write into
  // one file; it keeps the preset's extension last, which is how ffmpeg picks the container.
  const fs::path partial = settings.OutPath + "." + RandomURLSafe(6) + ".part" + settings.Preset.Ext;
  runs.AddFilm(direct, model.Title, partial);

  // An unfinished film is of no use to anyone; only a finished one takes the target's name.
  RemoveOnExit partialGuard{partial};
  if (auto ran = runs.Run(progress); !ran) return Fail(ran.error());
  // A cancel that came as the last stage finished still means no film.
  if (auto err = ctx.Err()) return Fail(*err);
  if (auto named = nameFilm(partial, settings.OutPath, partialGuard); !named) return Fail(named.error());
  progress({.Phase = RenderPhase::kDone, .Fraction = 1});
  return p.report;
}

}  // namespace vornak
