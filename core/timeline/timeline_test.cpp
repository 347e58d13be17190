/*
 * Runs ParseTimeline over sample exports and over small documents written to a scratch folder, and
 * hands generated text straight to parseTimelineText. The sample tests pin names, clip counts,
 * warnings and refusals, then compare chosen clips field by field. The scratch-folder tests cover
 * what depends on the file system: bundles, relative media paths, unreadable files and the size
 * limit. Expected times are left as fractions, so a row can be traced back to the frame numbers.
 */
#include "core/timeline/timeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/timeline/test_support.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using Clips = std::vector<TimelineClip>;
using Strings = std::vector<std::string>;

std::string sample(const std::string& name) {
  return std::string(VORNAK_SOURCE_DIR) + "/core/timeline/testdata/" + name;
}

// A scratch folder of the test's own, removed afterwards.
class TimelineFiles : public ::testing::Test {
 protected:
  // Makes the folders in name, so "Edits/reel.fcpxml" works in an empty scratch folder. Binary
  // mode keeps the bytes as given. The temporary stream closes at the end of its statement, before
  // the path is returned for reading.
  std::string write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Must stay above dir_: members are initialised in the order they are declared, and dir_ takes
  // its value from folder_.
  TestDir folder_{"timeline"};
  fs::path dir_ = folder_.path();
};

// What each real export holds, counted by hand from the files (see testdata/SOURCES.md).
TEST(RealTimelines, Summaries) {
  const std::string videoOnly = " left out (Vornak imports video clips only).";
  // track1 and track2 count the clips by Track. warnings is compared whole and in order, so {}
  // asserts that nothing was reported as left out.
  const struct {
    const char* file;
    std::string name, app;
    size_t track1, track2;
    Strings warnings;
  } cases[] = {
      {"23.98.fcpxml", "23.98_V1", "fcp", 6, 3, {"1 audition" + videoOnly}},
      {"24With25Media.fcpxml", "24With25Media", "fcp", 2, 0, {}},
      {"25i.fcpxml", "25i_V1", "fcp", 6, 4, {"2 ref-clip" + videoOnly}},
      {"29.97d.fcpxml", "29.97d_V1", "fcp", 6, 4, {"2 ref-clip" + videoOnly}},
      {"DisabledClips.fcpxml", "DisabledClips", "fcp", 2, 0, {"2 title" + videoOnly}},
      {"SyncClip.fcpxml", "SyncClip", "fcp", 1, 0, {}},
      {"fcpx_example.fcpxml",
       "OpenTimeline_Project",
       "fcp",
       8,
       0,
       {"2 ref-clip" + videoOnly, "5 audio-only clip below the timeline" + videoOnly,
        "The file has 2 timelines; Ostrel imported the first, “OpenTimeline_Project”."}},
      {"premiere_example.xml",
       "sc01_sh010_layerA",
       "premiere",
       1,
       5,
       {"2 titles, generators or clips without media" + videoOnly}},
      {"60_sek_Jokulhlup.xml",
       "60 sek Jokulhlup",
       "premiere",
       13,
       9,
       {"2 titles, generators or clips without media" + videoOnly}},
      {"msub20000112-taco1.xml", "TACO 1 START", "premiere", 7, 0, {}},
  };
  // An ASSERT leaves the whole test, so a sample that can't be read also stops the rows after it;
  // a failed EXPECT lets the loop go on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto t = ParseTimeline(sample(c.file));
    ASSERT_TRUE(t.has_value()) << ErrorText(t);
    EXPECT_EQ(t->Name, c.name);
    EXPECT_EQ(t->App, c.app);
    size_t n1 = 0, n2 = 0;
    for (const TimelineClip& clip : t->Clips) (clip.Track == 1 ? n1 : n2)++;
    EXPECT_EQ(n1, c.track1);
    EXPECT_EQ(n2, c.track2);
    EXPECT_EQ(t->Warnings, c.warnings);
    EXPECT_TRUE(std::is_sorted(t->Clips.begin(), t->Clips.end(), [](const auto& a, const auto& b) {
      return a.Track != b.Track ? a.Track < b.Track : a.SeqStart < b.SeqStart;
    }));
  }
}

// A well-formed document without usable clips is a failure, not an empty Timeline. The messages
// tell how far reading got: no timeline at all, a sequence without video tracks, or a timeline
// with nothing to import.
TEST(RealTimelines, NothingToImport) {
  const struct {
    const char* file;
    std::string want;
  } cases[] = {
      {"AudioOnly.fcpxml", "the timeline has no video clips that point at media files"},  // sound files only
      {"CompoundClips.fcpxml", "the timeline has no video clips that point at media files"},
      {"Structure.fcpxml", "the timeline has no video clips that point at media files"},  // empty spines
      {"TransitionMarkers1.fcpxml", "the timeline has no video clips that point at media files"},  // titles
      {"premiere_generators.xml", "the timeline has no video clips that point at media files"},
      {"fcpx_clips.fcpxml", "the FCPXML has no timeline in it — export a timeline, not just clips"},
      {"sample_just_track.xml", "the sequence has no video tracks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto t = ParseTimeline(sample(c.file));
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(RealTimelines, FinalCutProClips) {
  // 23.98 fps with a connected storyline and a connected clip; speed changes are not applied.
  const std::string movie = "/Users/user/Movies/TestVideo.mp4";
  // The storyline's offset is in the time of the clip it hangs on, the fourth row below. Taking
  // off that clip's own start and adding its place gives 11.678 + 113.614 = 125.292 s on the
  // sequence.
  const double storyline = (571571.0 / 3000 - 4292288.0 / 24000) + 2726724.0 / 24000;
  auto t = ParseTimeline(sample("23.98.fcpxml"));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  auto clip = [&](int64_t track, double in, double duration, double at) {
    return TimelineClip{track, movie, in, in + duration, at, "TestVideo"};
  };
  // Rows two to six join end to end: 1407406 + 624624 = 2032030, where the third begins. The last
  // row is a connected clip, placed through its parent in row six: 9349340 - 9171162 + 4799795 =
  // 4977973, which over 24000 is about 207.42 s.
  EXPECT_EQ(t->Clips, (Clips{
                          clip(1, 0, 760760.0 / 24000, 0),
                          clip(1, 2088086.0 / 24000, 624624.0 / 24000, 1407406.0 / 24000),
                          clip(1, 1192711.0 / 24000, 694694.0 / 24000, 2032030.0 / 24000),
                          clip(1, 4292288.0 / 24000, 1449448.0 / 24000, 2726724.0 / 24000),
                          clip(1, 2458899.0 / 24000, 623623.0 / 24000, 4176172.0 / 24000),
                          clip(1, 9171162.0 / 24000, 8303295.0 / 360000, 4799795.0 / 24000),
                          clip(2, 3978968.0 / 24000, 89089.0 / 24000, storyline),
                          clip(2, 7423416.0 / 24000, 374374.0 / 24000, storyline + 89089.0 / 24000),
                          clip(2, 7198191.0 / 24000, 375375.0 / 24000,
                               (9349340.0 / 24000 - 9171162.0 / 24000) + 4799795.0 / 24000),
                      }));

  // A sequence starting at 01:00:00:00, percent-escaped media-rep URLs.
  auto media = ParseTimeline(sample("24With25Media.fcpxml"));
  ASSERT_TRUE(media.has_value()) << ErrorText(media);
  const std::string event = "/Users/user/Movies/FCPXMLTest.fcpbundle/Test Event/Original Media/";
  // Places count from the sequence's first frame, so the one-hour starting timecode doesn't show
  // in the 10 s and 15 s. The first clip runs 2.25 s from 27.36 s into its file.
  EXPECT_EQ(media->Clips, (Clips{
                              {1, event + "TestVideo.m4v", 684.0 / 25, 684.0 / 25 + 9.0 / 4, 10, "TestVideo"},
                              {1, event + "TestVideo2.mp4", 0, 3551.0 / 24, 15, "TestVideo2"},
                          }));

  auto sync = ParseTimeline(sample("SyncClip.fcpxml"));
  ASSERT_TRUE(sync.has_value()) << ErrorText(sync);
  EXPECT_EQ(sync->Clips,
            (Clips{{1, "/Users/user/Movies/MyLibrary.fcpbundle/Test Event/Original Media/TestVideo.m4v", 0,
                    295200.0 / 10000, 0, "TestVideo - Synchronized Clip"}}));

  // Clips inside clips, connected to gaps, in a connected storyline over a gap.
  auto otio = ParseTimeline(sample("fcpx_example.fcpxml"));
  ASSERT_TRUE(otio.has_value()) << ErrorText(otio);
  // Track is fixed at 1: clips connected over a gap are expected as main picture, not as cutaways.
  auto img = [](const char* n, double in, double duration, double at) {
    return TimelineClip{1, std::string("/Volumes/Media/otio/") + n + ".MOV", in, in + duration, at, n};
  };
  // IMG_0857 is placed through a parent at 60 s whose own time begins at 3600 s: 108137 / 30 -
  // 3600 + 60 is about 64.57 s. IMG_0740 follows the 9.5 s of IMG_0268 and so stands at 59.5 s.
  EXPECT_EQ(otio->Clips, (Clips{
                             img("IMG_0715", 0, 10, 0),
                             img("IMG_0513", 0, 10, 20),
                             img("IMG_0268", 0, 28500.0 / 3000, 50),
                             img("IMG_0740", 1500.0 / 3000, 28500.0 / 3000, 50 + 28500.0 / 3000),
                             img("IMG_0857", 0, 10, (108137.0 / 30 - 3600) + 60),
                             img("IMG_0233", 0, 10, 110),
                             img("IMG_0687", 37600.0 / 3000, 10, 120),
                             img("IMG_0268", 23200.0 / 3000, 10, 130),
                         }));
}

TEST(RealTimelines, PremiereClips) {
  // Windows paths, a 15 fps clip in a 30 fps sequence, ends of -1 and a start of -1.
  auto t = ParseTimeline(sample("premiere_example.xml"));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  const std::string sh010 = "D:\\media\\sc01_sh010_anim.mov";
  // Tracks after the first are merged as track 2 and sorted by position. The last row has the
  // start of -1, so it takes the end of the clip before it, 956/30 + 221/30, about 39.23 s. Its
  // length then comes from its in and out, (100 - 6) / 30.
  EXPECT_EQ(t->Clips,
            (Clips{
                {1, sh010, 0, 100.0 / 30, 536.0 / 30, "sc01_sh010_anim.mov"},
                {2, sh010, 0, 100.0 / 30, 13.0 / 30, "sc01_sh010_anim.mov"},
                {2, "D:\\media\\sc01_sh020_anim.mov", 0, 157.0 / 30, 165.0 / 30, "sc01_sh020_anim.mov"},
                {2, "D:\\media\\sc01_sh030_anim.mov", 0, 235.0 / 30, 322.0 / 30, "sc01_sh030_anim.mov"},
                {2, "D:\\media\\sc01_master_layerA_sh030_temp.mov", 34.0 / 30, 221.0 / 30 + 34.0 / 30,
                 956.0 / 30, "sc01_master_layerA_sh030_temp.mov"},
                {2, sh010, 6.0 / 30, 94.0 / 30 + 6.0 / 30, 956.0 / 30 + 221.0 / 30, "sc01_sh010_anim.mov"},
            }));

  // A byte-order mark and percent-escaped spaces.
  auto news = ParseTimeline(sample("60_sek_Jokulhlup.xml"));
  ASSERT_TRUE(news.has_value()) << ErrorText(news);
  ASSERT_FALSE(news->Clips.empty());
  // Sorting by track and then position makes the front the earliest main-picture clip and the back
  // the last cutaway. Here 37/25 is 1.48 s on the sequence.
  EXPECT_EQ(news->Clips.front(),
            (TimelineClip{1, "/Volumes/omfs/clip.dir/MXF/576i/SOMMERUKE-110714-ST.mxf", 1338.0 / 25,
                          49.0 / 25 + 1338.0 / 25, 37.0 / 25, "SOMMERUKE-110714-ST.mxf"}));
  EXPECT_EQ(news->Clips.back(),
            (TimelineClip{
                2, "/Volumes/Brakka/Katta/Katta Grafikk og maler/Orginal vignetter/Vignett katta 14 v1.mov",
                208.0 / 25, 61.0 / 25 + 208.0 / 25, 1438.0 / 25, "Vignett katta 14 v1.mov"}));
}

TEST_F(TimelineFiles, BundleFolder) {
  write("Trailer.fcpxmld/Info.fcpxml",
        R"(<fcpxml version="1.10"><resources><asset id="r1" src="file:///m/a.mov" hasVideo="1"/></resources>
           <project><sequence><spine><asset-clip ref="r1" offset="0s" duration="2s"/></spine></sequence></project>
           </fcpxml>)");
  auto t = ParseTimeline((dir_ / "Trailer.fcpxmld").string());
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  // Neither the project nor the sequence has a name, so the file's name without its extension is
  // used: that of Info.fcpxml inside the bundle, not the folder's "Trailer".
  EXPECT_EQ(t->Name, "Info");
  EXPECT_EQ(t->Clips.size(), 1u);

  fs::create_directories(dir_ / "Empty.fcpxmld");
  auto missing = ParseTimeline((dir_ / "Empty.fcpxmld").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open " + (dir_ / "Empty.fcpxmld" / "Info.fcpxml").string() + ": no such file or directory");
}

// Media paths given relative to the timeline are found beside the timeline file, wherever the
// program was started; absolute ones (this system's or Windows') stay as they are.
TEST_F(TimelineFiles, RelativeMediaBesideTheTimeline) {
  auto asset = [](const char* id, const char* src) {
    return std::string("<asset id=\"") + id + "\" src=\"" + src + "\" hasVideo=\"1\"/>";
  };
  // One asset for each form of path: relative with slashes, relative with backslashes and a step
  // up, a file URL, and a file URL with a drive letter. The rising offsets keep the clips in this
  // order after sorting.
  std::string doc = "<fcpxml version=\"1.10\"><resources>" + asset("r1", "Media/a.mov") +
                    asset("r2", "..\\Shared\\b.mov") + asset("r3", "file:///m/c.mov") +
                    asset("r4", "file:///C:/Card/d.mov") +
                    "</resources><project><sequence><spine>"
                    "<asset-clip ref=\"r1\" offset=\"0s\" duration=\"1s\"/>"
                    "<asset-clip ref=\"r2\" offset=\"1s\" duration=\"1s\"/>"
                    "<asset-clip ref=\"r3\" offset=\"2s\" duration=\"1s\"/>"
                    "<asset-clip ref=\"r4\" offset=\"3s\" duration=\"1s\"/>"
                    "</spine></sequence></project></fcpxml>";
  auto t = ParseTimeline(write("Edits/reel.fcpxml", doc));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  Strings paths;
  for (const TimelineClip& c : t->Clips) paths.push_back(c.Path);
  // From Edits, the second path climbs one folder into Shared, with its ".." folded away and its
  // backslashes turned into separators. The test creates none of the media files, so the paths
  // must resolve without them.
  EXPECT_EQ(paths, (Strings{(dir_ / "Edits/Media/a.mov").string(), (dir_ / "Shared/b.mov").string(),
                            "/m/c.mov", "C:\\Card\\d.mov"}));
}

TEST_F(TimelineFiles, BadFiles) {
  const std::string unreadable = "this file isn't a timeline Ostrel can read: ";
  // Syntax errors carry the prefix above and a line number, while well-formed XML with an unknown
  // root gets advice on which export to choose. The binary text needs its explicit length of 6: it
  // begins with a NUL byte, where a plain C string would end.
  const struct {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"cut short", "<fcpxml version=\"1.9\"><resources>",
       unreadable + "XML syntax error on line 1: unexpected end of file"},
      {"not XML", "{\"clips\": []}", unreadable + "XML syntax error on line 1: no root element"},
      {"binary", std::string("\x00\x01\x02<a>", 6),
       unreadable + "XML syntax error on line 1: illegal character code U+0000"},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><xmeml/>",
       unreadable + "XML syntax error on line 1: encoding \"windows-1252\" declared; only UTF-8 can be read"},
      {"another root", "<?xml version=\"1.0\"?><html><body/></html>",
       "choose an .fcpxml (DaVinci Resolve or Final Cut Pro) or an XML exported for Premiere Pro / Final Cut "
       "Pro 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ParseTimeline(write("bad.xml", c.text));
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Message(), c.want);
  }

  // A FIFO is refused at once: its read would wait for a writer for ever.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.fcpxml").c_str(), 0600), 0);
  auto fifo = ParseTimeline((dir_ / "pipe.fcpxml").string());
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().Message(), "open " + (dir_ / "pipe.fcpxml").string() + ": not a regular file");

  auto absent = ParseTimeline((dir_ / "absent.fcpxml").string());
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().Message(),
            "open " + (dir_ / "absent.fcpxml").string() + ": no such file or directory");
}

TEST_F(TimelineFiles, ReadsAtMost64MiB) {
  // The root closes only after 64 MiB: the reader never sees its end.
  std::string text = "<xmeml version=\"4\">";
  // Pads to exactly 64 MiB: 67108864 bytes less the 19 of the opening tag leaves 67108845 spaces,
  // so the closing tag is the first thing past the limit.
  text.append((64 << 20) - text.size(), ' ');
  text += "</xmeml>";
  auto t = ParseTimeline(write("huge.xml", text));
  ASSERT_FALSE(t.has_value());
  // The cut shows as an unfinished root. With the closing tag read, the root would be complete and
  // the refusal would be "the XML has no sequence in it".
  EXPECT_EQ(t.error().Message(),
            "this file isn't a timeline Ostrel can read: XML syntax error on line 1: unexpected end of file");
}

TEST(HostileTimelines, DeepNesting) {
  // depth counts only the clips. The four elements around them (fcpxml, project, sequence, spine)
  // and the asset-clip inside add five levels, so 250 gives 255, within the 256 named in the error
  // below.
  auto nested = [](int depth) {
    std::string s = R"(<fcpxml><resources><asset id="r" src="file:///m/a.mov" hasVideo="1"/></resources>)"
                    R"(<project><sequence><spine>)";
    for (int i = 0; i < depth; ++i) s += R"(<clip offset="0s" duration="1s">)";
    s += R"(<asset-clip ref="r" duration="1s"/>)";
    for (int i = 0; i < depth; ++i) s += "</clip>";
    return s + "</spine></sequence></project></fcpxml>";
  };
  // Clips within clips as deep as the reader allows still resolve to their media.
  auto deep = timeline::parseTimelineText(nested(250), "deep.fcpxml");
  ASSERT_TRUE(deep.has_value()) << ErrorText(deep);
  EXPECT_EQ(deep->Clips.size(), 1u);

  // Far past the limit, the document must come back as an ordinary error; following 200000 levels
  // by recursion could use up the stack.
  auto hostile = timeline::parseTimelineText(nested(200000), "hostile.fcpxml");
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(
      hostile.error().Message(),
      "this file isn't a timeline Ostrel can read: XML syntax error on line 1: elements nest deeper than 256 "
      "levels");
}

}  // namespace
}  // namespace vornak
