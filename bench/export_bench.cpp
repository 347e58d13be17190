// "Export for editing…" on 10 000 clips: ExportFCPXML building the whole document in memory,
// against a baseline measured in the same run: copying the same bytes from a prepared string, the
// least any writer of this document pays.
//
// Budget: the document of 10 000 clips in 50 ms or less.
//
//   build/bench/export_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/timeline/fcpxml_export.h"

namespace {

using vornak::ExportClip;
using vornak::MediaInfo;

constexpr int kClips = 10000;

// A day of several cameras: three formats, card labels, timecodes, names that need escaping.
std::vector<ExportClip> Clips() {
  std::vector<ExportClip> out;
  out.reserve(kClips);
  for (int i = 0; i < kClips; ++i) {
    MediaInfo m;
    m.Duration = 12.5 + i % 600;
    m.FrameRateNum = i % 3 == 0 ? 25 : 30000;
    m.FrameRateDen = i % 3 == 0 ? 1 : 1001;
    m.Width = i % 2 ? 3840 : 1920;
    m.Height = i % 2 ? 2160 : 1080;
    m.Timecode = vornak::Sprintf("%02d:%02d:%02d;%02d", 10 + i / 3600 % 10, i / 60 % 60, i % 60, i % 25);
    m.HasVideo = true;
    m.HasAudio = i % 5 != 0;
    m.AudioChannels = m.HasAudio ? 2 : 0;
    std::string card = vornak::Sprintf("A%03d", i / 500 + 1);
    std::string file = vornak::Sprintf("C%04d", i % 9999 + 1);
    if (i % 7 == 0) file += " Tom & Jerry's";
    std::string path = "/Volumes/Shoot Day 3/" + card + "/PRIVATE/M4ROOT/CLIP/" + file + ".MP4";
    out.push_back(ExportClip{file + " · " + card, card, path, "/proxies/" + card + "/" + file + ".mp4", m});
  }
  return out;
}

void BM_ExportFCPXML(benchmark::State& state) {
  auto clips = Clips();
  size_t bytes = 0;
  for (auto _ : state) {
    auto doc = vornak::ExportFCPXML(clips, "The Long Shore", false);
    bytes = doc->size();
    benchmark::DoNotOptimize(doc->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["doc_bytes"] = double(bytes);
}
BENCHMARK(BM_ExportFCPXML)->Unit(benchmark::kMillisecond);

void BM_PreparedString(benchmark::State& state) {
  const std::string prepared = *vornak::ExportFCPXML(Clips(), "The Long Shore", false);
  for (auto _ : state) {
    std::string doc(prepared);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(prepared.size()));
  state.counters["doc_bytes"] = double(prepared.size());
}
BENCHMARK(BM_PreparedString)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
