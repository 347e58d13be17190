// Test-only helpers (library vornak_testclips): small clips made with the real ffmpeg at test
// time, so that no media is committed, and a look at this process's children. Shared by the
// media, pipeline and render tests and the benchmarks. Keep clips tiny: tests share two cores.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/media/process.h"
#include "core/media/tools.h"
#include "platform/test_dir_testing.h"

namespace vornak::testclips {

// ffmpeg and ffprobe as FindTools finds them (Debian's, on PATH, on the build machines).
const Tools& TestTools();

// Runs ffmpeg quietly ("-v error -y -nostdin" first) with these arguments; fails with its
// error output when it fails.
Status Ffmpeg(const std::vector<std::string>& args);

struct ClipOptions {
  double Seconds = 1;
  int Width = 160, Height = 120;  // odd sizes work (the picture is then 4:4:4)
  std::string Rate = "25";        // frames a second, e.g. "30000/1001"
  bool Sound = true;              // a 440 Hz mono tone
  std::string Timecode = "";      // e.g. "01:00:00:00" (needs a .mov or .mp4 output)
  std::vector<std::pair<std::string, std::string>> Metadata = {};  // container tags
  std::string VideoCodec = "libx264";
  int Grain = 0;  // sensor-like noise strength (0-100): costs like camera footage, not a test card
  int CRF = 0;    // x264's constant-rate factor (lower: higher bit rate); 0 keeps x264's default
};

// A clip with the testsrc2 picture; the container follows the file's extension.
Status MakeClip(const std::filesystem::path& out, const ClipOptions& opts = {});

// An MP3 with an embedded cover picture (its only picture stream is an attached picture).
Status MakeCoverArtMP3(const std::filesystem::path& out);

// A clip of `seconds` whose picture changes completely at each of `cuts` (seconds, on frame
// boundaries of `rate` frames a second), without sound.
Status MakeCutClip(const std::filesystem::path& out, const std::vector<double>& cuts, double seconds,
                   int rate = 25);

// A stretch of sound: its length and its RMS level in dB (a tone), or silence.
struct SoundStretch {
  double Seconds = 1;
  double LevelDB = 0;
  bool Silent = false;
};
// An MP4 like a proxy (small picture, AAC sound) whose sound is these stretches in a row.
Status MakeSoundClip(const std::filesystem::path& out, const std::vector<SoundStretch>& stretches);

// A tool at `script` that notes each run and then runs `program` with the same arguments, so
// that a test can count how often the real program was started (CountedRuns).
Status WriteCountingTool(const std::filesystem::path& script, const std::string& program);
int CountedRuns(const std::filesystem::path& script);

// The processes whose parent is this process, zombies included.
std::vector<ProcessId> LiveChildren();

// A fresh folder for one test, removed with its contents at the end of the test.
using TempDir = ::vornak::TestDir;

}  // namespace vornak::testclips
