/*
 * Makes a proxy with a single ffmpeg run that writes to a working file beside the target.
 * MakeProxy takes its command line from proxyArgs, reads the progress lines ffmpeg prints on
 * standard output, and has ProgressFraction turn them into fractions for the caller. Only a run
 * that exits with success leads to the rename onto the target name; after any other run the
 * working file is removed and the error passed on.
 */
#include "core/media/proxy.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/text.h"
#include "core/media/ffmpeg_text.h"
#include "core/media/process.h"
#include "platform/os_error.h"

namespace vornak {

namespace {

// The encode progress from one line of ffmpeg's "-progress" stream, or -1.
double ProgressFraction(std::string_view line, double duration) {
  // The value is in microseconds: 2500000 with a duration of 10 s gives 2.5 / 10 = 0.25. The
  // duration must be above 0, which MakeProxy checks before it installs the callback.
  constexpr std::string_view kKey = "out_time_us=";
  if (!line.starts_with(kKey)) return -1;
  std::string_view value = line.substr(kKey.size());
  double us = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), us);
  // The whole value has to be a number: "N/A" does not parse, and trailing text leaves end short.
  // from_chars also accepts "inf" and "nan", hence the last test.
  if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(us)) return -1;
  // Before the first frame is written ffmpeg may report a large negative time.
  return std::clamp(us / 1e6 / duration, 0.0, 1.0);
}

std::filesystem::path Absolute(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload does not throw when the current folder cannot be read; the path is
  // then used as given.
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs;
}

}  // namespace

ProxyPreset PresetFor(int64_t preset) {
  if (preset == 540) return {540, 26};
  if (preset == 1080) return {1080, 23};
  return {720, 24};
}

int proxyHeight(const MediaInfo& info, int height) {
  // Dividing and doubling drops an odd line, 719 / 2 * 2 = 718, because 4:2:0 video needs even
  // sizes. The asked height is returned unrounded, so callers must pass an even one.
  if (info.Height > 0 && info.Height < height) return int(info.Height) / 2 * 2;
  return height;
}

std::vector<std::string> proxyArgs(const std::filesystem::path& source, const MediaInfo& info,
                                   const std::filesystem::path& output, int height, int quality) {
  // The "?" makes the sound track optional, so a silent clip still encodes. A width of -2 lets
  // ffmpeg pick the even width that keeps the aspect.
  std::vector<std::string> args = {
      "-hide_banner",
      "-nostdin",
      "-y",
      "-i",
      source.string(),
      "-map",
      "0:v:0",
      "-map",
      "0:a:0?",
      "-vf",
      Sprintf("scale=-2:%d:flags=bicubic,format=yuv420p", proxyHeight(info, height)),
      "-c:v",
      "libx264",
      "-preset",
      "veryfast",
      "-crf",
      std::to_string(quality),
      "-profile:v",
      "high",
      "-g",
      "48",
      "-c:a",
      "aac",
      "-b:a",
      "160k",
      "-ac",
      "2",
      "-ar",
      "48000",
      "-movflags",
      "+faststart",
      "-map_metadata",
      "0",
      "-progress",
      "pipe:1",
      "-nostats"};
  if (!info.Timecode.empty()) {
    args.push_back("-timecode");
    args.push_back(info.Timecode);
  }
  // ffmpeg applies options to the output named after them, so the path has to stay last, behind
  // the timecode.
  args.push_back(output.string());
  return args;
}

Status MakeProxy(const Context& ctx, const Tools& tools, const std::filesystem::path& source,
                 const MediaInfo& info, const std::filesystem::path& proxy, int height, int quality,
                 const std::function<void(double)>& progress) {
  std::filesystem::path working = proxy;
  // Being in the same folder keeps the rename within one file system, and the .mp4 ending tells
  // ffmpeg which container to write.
  working += ".part.mp4";
  std::error_code ec;
  std::filesystem::remove(working, ec);  // left by a crash; ffmpeg would overwrite it anyway

  ProcessSpec cmd;
  cmd.Program = tools.FFmpeg;
  // Absolute paths, so that a name starting with "-" or looking like "proto:..." stays a file.
  cmd.Args = proxyArgs(Absolute(source), info, Absolute(working), height, quality);
  if (progress && info.Duration > 0) {
    cmd.OnStdoutLine = [&](std::string_view line) {
      if (double f = ProgressFraction(line, info.Duration); f >= 0) progress(f);
    };
  } else {
    // An empty handler still matters: without one, the progress lines would be collected in
    // Stdout.
    cmd.OnStdoutLine = [](std::string_view) {};
  }
  auto run = RunProcess(ctx, std::move(cmd));
  // A run with a value may still have a nonzero exit, so both are checked.
  if (run && run->Succeeded()) {
    std::filesystem::rename(working, proxy, ec);
    if (ec) {
      return Fail(Sprintf("could not move the finished proxy to %s: %s", proxy.c_str(),
                          ErrnoText(ec.value()).c_str()));
    }
    return {};
  }
  std::filesystem::remove(working, ec);
  if (!run) return Fail(run.error());  // not started, or cancelled (ffmpeg killed)
  return Fail("proxy encode failed: " + ffmpegTail(run->StderrTail, 400));
}

}  // namespace vornak
