/*
 * Measures a video's shot changes and sound levels by running ffmpeg once for each and reading the
 * text reports its filters write. Analyse makes a scratch folder, Measure runs a pass inside it,
 * and the parsers turn each report into events, with classifyLoudness judging the levels. The
 * passes fail separately: one success is enough for a result, but a cancellation ends the work at
 * once. The reports must be read before Analyse returns, because the scratch folder is removed
 * then.
 */
#include "core/media/analyse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/base/text.h"
#include "core/media/ffmpeg_text.h"
#include "core/media/process.h"
#include "platform/make_dirs.h"

namespace vornak {

namespace {

constexpr size_t kMaxSoundMarks = 400;
constexpr double kMinStretch = 3.0;  // seconds
constexpr double kQuietLevel = -50;  // dB
// A finite value, so that silent windows can still be averaged and compared.
constexpr double kSilence = -120;    // dB, what "-inf" is read as

double Round2(double x) { return std::round(x * 100) / 100; }
double Round1(double x) { return std::round(x * 10) / 10; }

// A folder of our own under the temporary folder, removed with its contents when this goes.
class ScratchDir {
 public:
  static Result<ScratchDir> Make(std::string_view prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // Mode 0700 keeps the folder to its owner.
    auto dir = MakeUniqueDir(base, prefix, 0700);
    if (!dir) return Fail(Wrap(dir.error(), "could not make a scratch folder in " + base.string()));
    return ScratchDir(*dir);
  }
  // The source's path is emptied, or its destructor would delete the folder that now belongs to
  // this object.
  ScratchDir(ScratchDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form ignores a failed removal, where the other form would throw from a
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

std::optional<std::string> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// The number made of [0-9.] characters at the start of s (at least one), if it reads.
std::optional<double> LeadingNumber(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
  if (n == 0) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + n, v);
  // The scan above accepts several dots, so "1.2.3" gets this far; from_chars stops after "1.2",
  // and the mismatch rejects the whole text.
  if (ec != std::errc() || end != s.data() + n) return std::nullopt;
  return v;
}

// The first number following `key` in `text` (searching on past keys with no number after them).
std::optional<double> NumberAfter(std::string_view text, std::string_view key) {
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    if (auto v = LeadingNumber(text.substr(at + key.size()))) return v;
  }
  return std::nullopt;
}

// A level printed by astats: a number (maybe negative) or "-inf".
std::optional<double> LevelAfter(std::string_view line, std::string_view key) {
  for (size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    std::string_view rest = line.substr(at + key.size());
    bool negative = rest.starts_with('-');
    // LeadingNumber reads no sign, so the minus is taken off first and put back on the value.
    if (auto v = LeadingNumber(negative ? rest.substr(1) : rest)) return negative ? -*v : *v;
    if (rest.starts_with("-inf")) return kSilence;
  }
  return std::nullopt;
}

// Runs one measuring pass; nullopt when ffmpeg succeeded.
std::optional<Error> Measure(const Context& ctx, const Tools& tools, const std::filesystem::path& dir,
                             const std::filesystem::path& proxy, std::vector<std::string> own_args) {
  ProcessSpec cmd;
  cmd.Program = tools.FFmpeg;
  cmd.Dir = dir;  // the filters write their reports here by relative name
  cmd.Args = {"-hide_banner", "-nostdin", "-i", proxy.string()};
  cmd.Args.insert(cmd.Args.end(), own_args.begin(), own_args.end());
  // The null output discards the processed media; only the reports matter.
  cmd.Args.insert(cmd.Args.end(), {"-f", "null", "-"});
  auto run = RunProcess(ctx, std::move(cmd));
  // Passed on unchanged, so that Analyse can still recognise a cancellation.
  if (!run) return run.error();
  if (!run->Succeeded()) return Error(ffmpegReason(run->StderrTail));
  return std::nullopt;
}

}  // namespace

std::vector<Event> parseCuts(std::string_view text) {
  constexpr std::string_view kKey = "lavfi.scd.time=";
  std::vector<Event> cuts;
  for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    auto t = LeadingNumber(text.substr(at + kKey.size()));
    if (!t) continue;
    // One change often spans a few frames (a flash, a dissolve): count it once.
    if (!cuts.empty() && *t - cuts.back().Start <= 0.5) continue;
    // The gap is measured from the last cut kept, not the last one seen: changes at 1.0, 1.3 and
    // 1.6 give cuts at 1.0 and 1.6. Start and end are equal because a cut is a moment.
    cuts.push_back(Event{Round2(*t), Round2(*t), "cut", std::nullopt});
  }
  return cuts;
}

std::vector<LoudnessSample> parseLoudness(std::string_view text) {
  std::vector<LoudnessSample> samples;
  // The time and the level stand on separate lines, so the latest time is carried forward. A level
  // that comes before any time is dropped.
  double now = -1;
  for (const std::string& line : Split(text, '\n')) {
    if (auto t = NumberAfter(line, "pts_time:")) now = *t;
    if (auto level = LevelAfter(line, "lavfi.astats.Overall.RMS_level="); level && now >= 0)
      samples.push_back({now, *level});
  }
  return samples;
}

std::vector<Event> classifyLoudness(const std::vector<LoudnessSample>& samples, double duration) {
  const size_t n = samples.size();
  if (n < 4) return {};
  std::vector<double> levels;
  for (const auto& s : samples) levels.push_back(s.Level);
  // Only this copy is sorted, to find the middle level; samples must stay in time order. A middle
  // level of -40 puts the loud limit at -24, and one of -20 puts it at -11.
  std::sort(levels.begin(), levels.end());
  // Loud is judged against the clip's own typical level, but a quiet room's chatter is not loud.
  const double loud = std::max(-24.0, levels[n / 2] + 9);
  // The gap between the first two samples is taken as the length of every window. The floor of 0.1
  // keeps the division by step below from meeting zero.
  const double step = std::max(0.1, samples[1].Time - samples[0].Time);
  // An unknown duration (0) must not pull every end back to the start of the clip.
  auto clip_end = [&](double end) { return duration > 0 ? std::min(end, duration) : end; };

  std::vector<Event> marks;
  // Finds each unbroken run of samples that pass and marks those that last long enough, with the
  // highest level in the run.
  auto stretches = [&](const char* kind, auto passes) {
    for (size_t a = 0; a < n;) {
      if (!passes(samples[a].Level)) {
        ++a;
        continue;
      }
      size_t b = a;
      double peak = kSilence;
      while (b < n && passes(samples[b].Level)) peak = std::max(peak, samples[b++].Level);
      // A sample stands for a whole window, so the end lies one step after the last one. With
      // half-second windows, samples from 10.0 to 12.5 end at 13.0 and just reach the 3 seconds.
      double start = samples[a].Time, end = samples[b - 1].Time + step;
      if (end - start >= kMinStretch)
        marks.push_back(Event{Round2(start), Round2(clip_end(end)), kind, Round1(peak)});
      // Since sample a passed, b is at least a + 1 and the loop always moves on.
      a = b;
    }
  };
  stretches("loud_sustained", [&](double level) { return level >= loud; });
  stretches("quiet", [&](double level) { return level <= kQuietLevel; });

  // Half-second windows give 4; longer ones still leave at least 2 to average.
  const size_t w = size_t(std::max(2.0, 2 / step));  // the windows in two seconds
  // Early enough that the 3-second gap cannot block the first onset.
  double last_onset = -10;
  for (size_t i = w; i < n; ++i) {
    double sum = 0;
    for (size_t k = i - w; k < i; ++k) sum += samples[k].Level;
    const double mean = sum / double(w);
    const auto& s = samples[i];
    // The mean covers only the windows before this one. After a mean of -45, a level of -25 is
    // above -26 and 20 higher, so it counts; one of -28 is too low despite its rise.
    if (s.Level > -26 && s.Level - mean >= 15 && s.Time - last_onset > 3) {
      marks.push_back(Event{Round2(s.Time), Round2(clip_end(s.Time + step)), "loud_onset", Round1(s.Level)});
      last_onset = s.Time;
    }
  }

  std::stable_sort(marks.begin(), marks.end(),
                   [](const Event& x, const Event& y) { return x.Start < y.Start; });
  // Cutting after the sort keeps the earliest marks of all kinds, instead of losing the onsets,
  // which were added last.
  if (marks.size() > kMaxSoundMarks) marks.resize(kMaxSoundMarks);
  return marks;
}

Result<Analysis> Analyse(const Context& ctx, const Tools& tools, const std::filesystem::path& proxy,
                         const std::optional<MediaInfo>& info) {
  auto scratch = ScratchDir::Make("vnko-analyse-");
  if (!scratch) return Fail(scratch.error());
  std::error_code ec;
  // ffmpeg runs inside the scratch folder, where a relative proxy path would no longer lead to the
  // file.
  std::filesystem::path abs = std::filesystem::absolute(proxy, ec);
  if (ec) abs = proxy;

  Analysis out;
  auto picture_err =
      Measure(ctx, tools, scratch->path(), abs,
              {"-map", "0:v:0", "-an", "-vf",
               "scale=160:-2,scdet=threshold=12:sc_pass=1,metadata=mode=print:file=video.txt"});
  // Any other picture failure waits, since the sound pass may still give a result.
  if (picture_err && IsCancellation(*picture_err)) return Fail(*picture_err);
  if (!picture_err) {
    if (auto text = ReadFile(scratch->path() / "video.txt")) out.Shots = parseCuts(*text);
  }

  // Without media info the sound pass is tried anyway.
  const bool sound_ran = !info || info->HasAudio;
  std::optional<Error> sound_err;
  if (sound_ran) {
    // 24000 samples at 48000 per second make half-second windows, and reset=1 restarts the
    // statistics for each, so a level describes its own window and not the clip so far.
    sound_err = Measure(ctx, tools, scratch->path(), abs,
                        {"-map", "0:a:0", "-vn", "-af",
                         "aresample=48000,asetnsamples=n=24000:p=0,astats=metadata=1:reset=1,"
                         "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=audio.txt"});
    if (sound_err && IsCancellation(*sound_err)) return Fail(*sound_err);
    if (!sound_err) {
      if (auto text = ReadFile(scratch->path() / "audio.txt"))
        out.Sound = classifyLoudness(parseLoudness(*text), info ? info->Duration : 0);
    }
  }

  // Past this line the picture pass has failed, so picture_err holds a value; sound_err is empty
  // if the sound pass was not run.
  if (!picture_err || (sound_ran && !sound_err)) return out;
  std::string why = "picture: " + picture_err->Message();
  if (sound_err) why += "; sound: " + sound_err->Message();
  return Fail(Sprintf("could not measure shots and sound (%s)", why.c_str()));
}

}  // namespace vornak
