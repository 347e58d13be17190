// Timeline reading on generated 10 000-clip timelines (FCPXML and XMEML, written the way Final Cut
// Pro and Premiere Pro write them), against a baseline measured in the same run: pugixml loading
// the same file into its tree with default options, the least any reader of these files pays.
//
// Budget: each read in 200 ms or less, with at most 10 times the file size in memory. Memory is
// the peak of heap bytes in use during one read (every allocation of this program is counted,
// pugixml's included), reported per byte of the file.
//
//   build/bench/timeline_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/timeline/timeline.h"

namespace {
// gInUse is the sum of the usable sizes of the blocks now allocated and gPeak the highest sum seen
// since measure last reset it. Both are atomic because allocations can come from several threads
// at once.
std::atomic<size_t> gInUse{0}, gPeak{0};

// Adds the usable size that malloc reports for the block, not the size asked for, so that release
// can subtract the same amount knowing only the pointer. A null result passes through uncounted,
// and the caller decides whether that means an exception.
void* counted(void* p) {
  if (!p) return p;
  // fetch_add returns the total before the addition, so the size is added once more to get the
  // total after it.
  size_t now = gInUse.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = gPeak.load();
  // A failed exchange loads the current peak into peak, so the loop ends when this total is stored
  // or another thread has stored one at least as high.
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
// The size has to be read before the block is freed. Null is accepted, as delete requires, and
// changes nothing.
void release(void* p) {
  if (p) gInUse.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void* countedMalloc(size_t n) { return counted(std::malloc(n)); }
// A request for 0 bytes becomes 1, because malloc(0) may return null, which would be taken here
// for running out of memory.
void* countedNew(size_t n) {
  if (void* p = countedMalloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes aligned
// to 64 become (100 + 63) / 64 * 64 = 128.
void* countedAligned(size_t n, std::align_val_t a) {
  size_t align = static_cast<size_t>(a);
  if (void* p = counted(std::aligned_alloc(align, (n + align - 1) / align * align))) return p;
  throw std::bad_alloc();
}
}  // namespace

// These replace the global operators for the whole program, so containers and strings inside the
// timeline reader are counted too. Each form of new needs its matching delete here, or a block
// would be added to gInUse and never subtracted.
void* operator new(size_t n) { return countedNew(n); }
void* operator new[](size_t n) { return countedNew(n); }
// The nothrow forms hand back null on failure instead of throwing, so they call countedMalloc
// directly.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return countedMalloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return countedMalloc(n ? n : 1); }
void* operator new(size_t n, std::align_val_t a) { return countedAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return countedAligned(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
// Memory from aligned_alloc is released with free like any other, so the aligned forms can share
// release and ignore the alignment.
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }

namespace {
using vornak::Sprintf;

// A multiple of 10, which lets both generators split it exactly: 9000 + 1000 clips in the FCPXML
// and 7000 + 3000 in the XMEML.
constexpr int kClips = 10000;
// Clips take their source file by index modulo this number, so in the XMEML each file is used by
// 10000 / 200 = 50 clips.
constexpr int kFiles = 200;

// Final Cut Pro 10.7 style: 9 000 clips on the primary storyline (a marker and a colour conform
// each, a cross dissolve every 20), every ninth carrying a connected cutaway: 10 000 clips.
std::string generateFCPXML() {
  std::string s = R"~(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>

<fcpxml version="1.11">
    <resources>
        <format id="r1" name="FFVideoFormat1080p2398" frameDuration="1001/24000s" width="1920" height="1080" colorSpace="1-1-1 (Rec. 709)"/>
        <effect id="r2" name="Cross Dissolve" uid="FxPlug:4731E73A-8DAC-4113-9A30-AE85B1761265"/>
)~";
  // The index printed as 32 hex digits gives each asset its own uid and sig. Fifty files share a
  // card: f = 123 gives A002_C123 on CARD%2002, where the doubled percent signs in the format come
  // out as single ones.
  for (int f = 0; f < kFiles; ++f)
    s += Sprintf(
        R"~(        <asset id="a%d" name="A%03d_C%03d" uid="%032X" start="0s" duration="3603600/24000s" hasVideo="1" format="r1" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" sig="%032X" src="file:///Volumes/CARD%%20%02d/A%03d_C%03d.mov"/>
        </asset>
)~",
        f, f / 50, f, f, f, f / 50, f / 50, f);
  s += R"~(    </resources>
    <library location="file:///Users/editor/Movies/Feature.fcpbundle/">
        <event name="Day 1" uid="8A2EE1B4-CD4D-4D7E-8964-4CB0BA973669">
            <project name="Feature cut" uid="875AE696-C2E5-4E42-AFC3-D2A2EEA7ABDF" modDate="2024-01-01 10:00:00 +0100">
                <sequence format="r1" duration="432432000/24000s" tcStart="3600s" tcFormat="NDF" audioLayout="stereo" audioRate="48k">
                    <spine>
)~";
  // Clip length in frames. One frame is 1001/24000 s, so a clip lasts 48 * 1001 = 48048 units of
  // 1/24000 s, and 9000 of them give the 432432000 written as the sequence's duration.
  const int frames = 48;
  for (int k = 0; k < kClips - kClips / 10; ++k) {
    // 86400000/24000 s is the 3600 s of tcStart. Clips follow without gaps: k = 1 starts at
    // 86448048.
    long offset = 86400000L + long(k) * frames * 1001;  // from 01:00:00:00
    int f = k % kFiles;
    // The in point cycles through 50 values. The highest, 49 * 48048 = 2354352, plus the clip's
    // 48048 stays inside the asset's 3603600.
    long start = long(k % 50) * frames * 1001;
    // The marker's start is in the clip's source time, one frame after its in point, and not in
    // sequence time. The element stays open here so that a cutaway can be written inside it.
    s += Sprintf(
        R"~(                        <asset-clip ref="a%d" offset="%ld/24000s" name="A%03d_C%03d" start="%ld/24000s" duration="%d/24000s" format="r1" tcFormat="NDF" audioRole="dialogue">
                            <adjust-colorConform enabled="1" autoOrManual="manual" conformType="conformNone" peakNitsOfPQSource="1000" peakNitsOfSDRToPQSource="203"/>
                            <marker start="%ld/24000s" duration="1001/24000s" value="Shot_%d"/>
)~",
        f, offset, f / 50, f, start, frames * 1001, start + 1001, k);
    // Holds for k = 0, 9, ... 8991, which is 1000 cutaways. The offset counts in the parent's
    // source time: the cutaway begins 12 frames into its parent and runs 24, so it ends before the
    // parent's 48 are over. Its file is 7 further on, wrapping at the end: f = 198 uses file 5.
    if (k % 9 == 0)
      s += Sprintf(
          R"~(                            <asset-clip ref="a%d" lane="1" offset="%ld/24000s" name="Cutaway %d" start="%ld/24000s" duration="%d/24000s" audioRole="dialogue"/>
)~",
          (f + 7) % kFiles, start + 12012, k, start, 24024);
    s += "                        </asset-clip>\n";
    // The dissolve is 12 frames long and centred on the cut: it starts 6006 units, 6 frames,
    // before the clip's end. For k = 19 the clip ends at 87360960 and the dissolve starts at
    // 87354954.
    if (k % 20 == 19)
      s += Sprintf(
          R"~(                        <transition name="Cross Dissolve" offset="%ld/24000s" duration="12012/24000s">
                            <filter-video ref="r2" name="Cross Dissolve"/>
                        </transition>
)~",
          offset + frames * 1001 - 6006);
  }
  s += R"~(                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)~";
  return s;
}

// Premiere Pro style: 7 000 clipitems on the first video track and 3 000 on the second, each
// as verbose as Premiere writes them; a file is described in full where it first appears.
std::string generateXMEML() {
  std::string s = R"~(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="4">
	<sequence id="sequence-1" TL.SQAudioVisibleBase="0" TL.SQVideoVisibleBase="0" MZ.EditLine="0" explodedTracks="true">
		<uuid>5ea30a6b-552f-4722-be92-6dfdb66c97e6</uuid>
		<duration>480000</duration>
		<rate>
			<timebase>24</timebase>
			<ntsc>TRUE</ntsc>
		</rate>
		<name>Feature cut</name>
		<media>
			<video>
				<format>
					<samplecharacteristics>
						<rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate>
						<width>1920</width><height>1080</height><anamorphic>FALSE</anamorphic>
						<pixelaspectratio>square</pixelaspectratio><fielddominance>none</fielddominance>
					</samplecharacteristics>
				</format>
)~";
  // Remembers across both tracks which files have been written in full; later clips refer to them
  // by id alone.
  std::vector<bool> described(kFiles, false);
  // Counts clips over both tracks, unlike k, so clipitem ids stay unique: the second track begins
  // with clipitem-7000.
  int n = 0;
  for (int track = 0; track < 2; ++track) {
    s += "\t\t\t\t<track TL.SQTrackShy=\"0\" TL.SQTrackExpandedHeight=\"25\" MZ.TrackTargeted=\"1\">\n";
    int count = track == 0 ? 7 * kClips / 10 : 3 * kClips / 10;
    for (int k = 0; k < count; ++k, ++n) {
      int f = n % kFiles;
      // The second track is shifted by half a clip, so its cuts fall in the middle of the clips
      // below: k = 1 covers frames 48 to 96 on the first track and 72 to 120 on the second.
      int start = k * 48 + track * 24, in = (k % 50) * 48;
      std::string file;
      // The first 200 clips use 200 different files, so all full descriptions land at the start of
      // the first track and a reader has to carry them over to the second.
      if (!described[f]) {
        described[f] = true;
        file = Sprintf(R"~(						<file id="file-%d">
							<name>A%03d_C%03d.mov</name>
							<pathurl>file://localhost/D%%3a/Footage/CARD%%20%02d/A%03d_C%03d.mov</pathurl>
							<rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate>
							<duration>3600</duration>
							<timecode>
								<rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate>
								<string>00:00:00:00</string><frame>0</frame><displayformat>NDF</displayformat>
							</timecode>
							<media>
								<video><samplecharacteristics><rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate><width>1920</width><height>1080</height><anamorphic>FALSE</anamorphic><pixelaspectratio>square</pixelaspectratio><fielddominance>none</fielddominance></samplecharacteristics></video>
								<audio><samplecharacteristics><depth>16</depth><samplerate>48000</samplerate></samplecharacteristics><channelcount>2</channelcount></audio>
							</media>
						</file>
)~",
                       f, f / 50, f, f / 50, f / 50, f);
      } else {
        file = Sprintf("\t\t\t\t\t\t<file id=\"file-%d\"/>\n", f);
      }
      // The file text brings its own indentation and line end, so its %s stands at the start of a
      // line. Each clip's link names the clip itself, with track and clip indexes counted from 1
      // within the track: clipitem-7000 is track 2, clip 1. The tick values are multiplied as long
      // because they exceed 32 bits even for in = 48.
      s += Sprintf(R"~(					<clipitem id="clipitem-%d">
						<masterclipid>masterclip-%d</masterclipid>
						<name>A%03d_C%03d.mov</name>
						<enabled>TRUE</enabled>
						<duration>3600</duration>
						<rate>
							<timebase>24</timebase>
							<ntsc>TRUE</ntsc>
						</rate>
						<start>%d</start>
						<end>%d</end>
						<in>%d</in>
						<out>%d</out>
						<pproTicksIn>%ld</pproTicksIn>
						<pproTicksOut>%ld</pproTicksOut>
						<alphatype>none</alphatype>
						<pixelaspectratio>square</pixelaspectratio>
						<anamorphic>FALSE</anamorphic>
%s						<link>
							<linkclipref>clipitem-%d</linkclipref>
							<mediatype>video</mediatype>
							<trackindex>%d</trackindex>
							<clipindex>%d</clipindex>
						</link>
						<labels>
							<label2>Iris</label2>
						</labels>
					</clipitem>
)~",
                   n, f, f / 50, f, start, start + 48, in, in + 48, long(in) * 10584000000L,
                   long(in + 48) * 10584000000L, file.c_str(), n, track + 1, k + 1);
    }
    s += "\t\t\t\t\t<enabled>TRUE</enabled>\n\t\t\t\t\t<locked>FALSE</locked>\n\t\t\t\t</track>\n";
  }
  s += R"~(			</video>
			<audio>
				<numOutputChannels>2</numOutputChannels>
			</audio>
		</media>
		<timecode>
			<rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate>
			<string>01:00:00:00</string><frame>86314</frame><displayformat>NDF</displayformat>
		</timecode>
	</sequence>
</xmeml>
)~";
  return s;
}

// The generated files, written once per run and removed at exit.
struct Files {
  // The process id in the name keeps runs going on at the same time out of each other's files.
  std::filesystem::path dir;
  std::string xmeml, fcpxml;
  Files() {
    dir = std::filesystem::temp_directory_path() / Sprintf("vornak-timeline-bench-%d", int(getpid()));
    std::filesystem::create_directories(dir);
    xmeml = (dir / "feature.xml").string();
    fcpxml = (dir / "feature.fcpxml").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone asks for its size.
    std::ofstream(xmeml, std::ios::binary) << generateXMEML();
    std::ofstream(fcpxml, std::ios::binary) << generateFCPXML();
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

// The first call writes both files, whichever is asked for; later calls only return a path. The
// reference stays valid until the static is destroyed at exit.
const std::string& timelineFile(bool fcpxml) {
  static const Files files;
  return fcpxml ? files.fcpxml : files.xmeml;
}

// Runs read once to measure its peak heap use per byte of the file, then times it.
template <typename Read>
void measure(benchmark::State& state, bool fcpxml, Read read) {
  // Has to come before the heap is sampled, since the first call generates the files and allocates
  // for them.
  const std::string& path = timelineFile(fcpxml);
  double size = double(std::filesystem::file_size(path));
  size_t before = gInUse.load();
  // Starting the peak at the current use forgets earlier, higher peaks, such as those from
  // generating the files. It also means the peak cannot be below before, so the unsigned
  // subtraction does not wrap.
  gPeak = before;
  size_t clips = read(path);
  double peak = double(gPeak.load() - before);
  // The counting stays active while timing, so the parser and the baseline both pay for it.
  for (auto _ : state) benchmark::DoNotOptimize(read(path));
  state.counters["file_MB"] = size / 1e6;
  state.counters["clips"] = double(clips);
  // The figure to hold against the budget of 10: a 20 MB file read with a peak of 100 MB gives 5.
  state.counters["peak_heap_per_file_byte"] = peak / size;
}

// Aborts on failure, so a read that gave up early cannot pass for a fast one. The timeline is
// destroyed on return, which puts freeing it inside the measured time.
size_t parseTimeline(const std::string& path) {
  auto t = vornak::ParseTimeline(path);
  if (!t) std::abort();
  return t->Clips.size();
}

// Only builds and frees the tree. It looks for no clips, so the clips counter shows 0 for the
// baselines.
size_t pugixmlBaseline(const std::string& path) {
  pugi::xml_document doc;
  if (!doc.load_file(path.c_str())) std::abort();
  return 0;
}

void BM_ParseTimeline_FCPXML(benchmark::State& s) { measure(s, true, parseTimeline); }
void BM_ParseTimeline_XMEML(benchmark::State& s) { measure(s, false, parseTimeline); }
void BM_BaselinePugixml_FCPXML(benchmark::State& s) { measure(s, true, pugixmlBaseline); }
void BM_BaselinePugixml_XMEML(benchmark::State& s) { measure(s, false, pugixmlBaseline); }
// Registered so that each baseline runs just before the parser of the same format.
BENCHMARK(BM_BaselinePugixml_FCPXML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTimeline_FCPXML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselinePugixml_XMEML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTimeline_XMEML)->Unit(benchmark::kMillisecond);

// pugixml allocates with malloc by default and would bypass the operators above. This object's
// constructor installs the counting pair before main, so no document is allocated uncounted and
// then subtracted by release.
struct PugixmlCounted {
  PugixmlCounted() { pugi::set_memory_management_functions(countedMalloc, release); }
} pugixmlCounted;
}  // namespace

BENCHMARK_MAIN();
