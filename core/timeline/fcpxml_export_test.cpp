/*
 * Checks the FCPXML writer, its timecode arithmetic and the file URLs it relies on. The helpers
 * info and clip build input, and reread parses a written document with the project's own XML
 * reader, so that escaping and URLs are judged by what comes back as well as by the exact text.
 * One test compares a whole document byte for byte, and others look for fragments. Another wraps
 * the exported clips in a project and sends them through the timeline reader.
 */
#include "core/timeline/fcpxml_export.h"

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/timeline/file_url.h"
#include "core/timeline/test_support.h"
#include "core/timeline/timeline.h"
#include "core/timeline/xnode.h"

namespace vornak {
namespace {

// HasAudio follows the channel count, so passing 0 makes a silent clip. A case that needs sound
// without a count must set HasAudio afterwards.
MediaInfo info(double duration, int64_t num, int64_t den, int64_t w, int64_t h, std::string tc = "",
               int64_t channels = 2) {
  MediaInfo m;
  m.Duration = duration;
  m.FrameRateNum = num;
  m.FrameRateDen = den;
  m.Width = w;
  m.Height = h;
  m.Timecode = std::move(tc);
  m.HasVideo = true;
  m.AudioChannels = channels;
  m.HasAudio = channels > 0;
  return m;
}

// Leaves ProxyPath empty, so such a clip is written only when the export points at camera files.
ExportClip clip(std::string name, std::string card, std::string path, std::optional<MediaInfo> i) {
  return ExportClip{std::move(name), std::move(card), std::move(path), "", std::move(i)};
}

// What the project's own reader finds in a document: every asset's name and file, in order, and
// the asset-clips' names. It also checks that the reader takes the document for an FCPXML of
// clips, not a broken file: one without a project is refused with the advice to export a timeline.
struct Reread {
  // clipNames and keywords get one entry per child of the event, so the same index means the same
  // clip; a clip without a keyword adds an empty string.
  std::vector<std::string> assetNames, paths, clipNames, keywords;
  std::string event;
};

// Returns what it has gathered so far if the XML does not decode. The failed expectation is
// recorded then, but the caller goes on with empty lists.
Reread reread(const std::string& doc) {
  Reread out;
  auto x = timeline::decodeXML(doc);
  EXPECT_TRUE(x.has_value()) << (x ? "" : x.error().Message());
  if (!x) return out;
  timeline::xnode root = x->root();
  EXPECT_EQ(root.name(), "fcpxml");
  EXPECT_EQ(root.attr("version"), "1.9");
  for (timeline::xnode a : root.child("resources").children()) {
    if (a.name() != "asset") continue;
    out.assetNames.emplace_back(a.attr("name"));
    // Undoes the URL escaping, so callers can compare with the path they passed in.
    out.paths.push_back(timeline::fileURLToPath(a.child("media-rep").attr("src")));
  }
  timeline::xnode event = root.child("library").child("event");
  out.event = event.attr("name");
  for (timeline::xnode c : event.children()) {
    out.clipNames.emplace_back(c.attr("name"));
    out.keywords.emplace_back(c.child("keyword").attr("value"));
  }
  // The export holds an event but no project, so the timeline reader has to refuse it, and with
  // this message rather than a parse error.
  auto t = timeline::parseTimelineText(doc, "export.fcpxml");
  EXPECT_FALSE(t.has_value());
  if (!t)
    EXPECT_EQ(t.error().Message(), "the FCPXML has no timeline in it — export a timeline, not just clips");
  return out;
}

// The first clip's 10.02 s at 25/1 is 250.5 frames, rounded to 251, and its timecode is 3600 × 25
// = 90000 frames. The second runs 4 s at 30000/1001, about 119.88 frames, rounded to 120 and
// written as 120 × 1001 = 120120 over 30000. Its timecode counts 107942 nominal frames, times 1001
// giving 108049942.
TEST(ExportFCPXML, WholeDocument) {
  MediaInfo tc = info(10.02, 25, 1, 1920, 1080, "01:00:00:00");
  // Zero channels also clear HasAudio, so the second asset below must have no sound attributes.
  MediaInfo mute = info(4, 30000, 1001, 3840, 2160, "00:59:58;02", 0);
  auto doc = ExportFCPXML({clip("C0001 · A001", "A001", "/Volumes/A001/C0001.MP4", tc),
                           clip("B0002", "", "/Volumes/B/B0002.MOV", mute)},
                          "The Long Shore", false);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(
      *doc,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE fcpxml>\n"
      "<fcpxml version=\"1.9\">\n"
      "  <resources>\n"
      "    <format id=\"r1\" frameDuration=\"1/25s\" width=\"1920\" height=\"1080\"/>\n"
      "    <format id=\"r2\" frameDuration=\"1001/30000s\" width=\"3840\" height=\"2160\"/>\n"
      "    <asset id=\"a1\" name=\"C0001 · A001\" start=\"90000/25s\" duration=\"251/25s\" hasVideo=\"1\" "
      "format=\"r1\" hasAudio=\"1\" audioSources=\"1\" audioChannels=\"2\" audioRate=\"48000\">\n"
      "      <media-rep kind=\"original-media\" src=\"file:///Volumes/A001/C0001.MP4\"/>\n"
      "    </asset>\n"
      "    <asset id=\"a2\" name=\"B0002\" start=\"108049942/30000s\" duration=\"120120/30000s\" "
      "hasVideo=\"1\" format=\"r2\">\n"
      "      <media-rep kind=\"original-media\" src=\"file:///Volumes/B/B0002.MOV\"/>\n"
      "    </asset>\n"
      "  </resources>\n"
      "  <library>\n"
      "    <event name=\"The Long Shore\">\n"
      "      <asset-clip ref=\"a1\" name=\"C0001 · A001\" start=\"90000/25s\" duration=\"251/25s\" "
      "format=\"r1\" tcFormat=\"NDF\">\n"
      "        <keyword start=\"90000/25s\" duration=\"251/25s\" value=\"A001\"/>\n"
      "      </asset-clip>\n"
      "      <asset-clip ref=\"a2\" name=\"B0002\" start=\"108049942/30000s\" duration=\"120120/30000s\" "
      "format=\"r2\" tcFormat=\"NDF\">\n"
      "      </asset-clip>\n"
      "    </event>\n"
      "  </library>\n"
      "</fcpxml>\n");
  Reread r = reread(*doc);
  EXPECT_EQ(r.paths, (std::vector<std::string>{"/Volumes/A001/C0001.MP4", "/Volumes/B/B0002.MOV"}));
  EXPECT_EQ(r.clipNames, (std::vector<std::string>{"C0001 · A001", "B0002"}));
  // The second clip has no card, so its entry is empty rather than missing.
  EXPECT_EQ(r.keywords, (std::vector<std::string>{"A001", ""}));
}

// One clip at a time: the attribute or line each case is about.
TEST(ExportFCPXML, ClipCases) {
  // Each row is exported alone, which is why the expected texts can rely on the ids a1 and r1. A
  // new row needs a clip that is written, since the loop asserts success and exactly one asset.
  const struct {
    const char* name;
    ExportClip clip;
    bool proxies;
    std::vector<std::string> want;    // texts the document holds
    std::vector<std::string> absent;  // texts it must not hold
  } cases[] = {
      {"no frame rate: 25/1",
       clip("X", "", "/m/x.mov", info(2, 0, 0, 640, 480)),
       false,
       {"frameDuration=\"1/25s\"", "duration=\"50/25s\""},
       {}},
      {"a rate with a zero denominator: 25/1",
       clip("X", "", "/m/x.mov", info(2, 30, 0, 640, 480)),
       false,
       {"frameDuration=\"1/25s\""},
       {}},
      {"no timecode starts at 0s",
       clip("X", "", "/m/x.mov", info(1, 25, 1, 640, 480)),
       false,
       {"start=\"0s\" duration=\"25/25s\""},
       {}},
      {"a timecode of three numbers starts at 0s",
       clip("X", "", "/m/x.mov", info(1, 25, 1, 640, 480, "01:00:00")),
       false,
       {"start=\"0s\""},
       {}},
      {"0.01 s is one frame, never none",
       clip("X", "", "/m/x.mov", info(0.01, 30000, 1001, 640, 480)),
       false,
       {"duration=\"1001/30000s\""},
       {}},
      {"no length at all is one frame",
       clip("X", "", "/m/x.mov", info(0, 25, 1, 640, 480)),
       false,
       {"duration=\"1/25s\""},
       {}},
      {"sound without a channel count: 2",
       clip("X", "", "/m/x.mov",
            [] {
              // info would clear HasAudio for 0 channels, so the flag is set by hand to reach the
              // writer's default of two channels.
              MediaInfo m = info(1, 25, 1, 640, 480, "", 0);
              m.HasAudio = true;
              return m;
            }()),
       false,
       {"audioChannels=\"2\" audioRate=\"48000\""},
       {}},
      {"six channels",
       clip("X", "", "/m/x.mov", info(1, 25, 1, 640, 480, "", 6)),
       false,
       {"hasAudio=\"1\" audioSources=\"1\" audioChannels=\"6\""},
       {}},
      {"no sound, no sound attributes",
       clip("X", "", "/m/x.mov", info(1, 25, 1, 640, 480, "", 0)),
       false,
       {},
       {"hasAudio", "audioChannels"}},
      {"no card, no keyword", clip("X", "", "/m/x.mov", info(1, 25, 1, 640, 480)), false, {}, {"<keyword"}},
      {"& and quotes escaped in the asset and the clip",
       clip("Tom & \"Jerry\" 'take'", "Card <1>", "/m/Tom & \"Jerry\".mov", info(1, 25, 1, 640, 480)),
       false,
       {"<asset id=\"a1\" name=\"Tom &amp; &#34;Jerry&#34; &#39;take&#39;\"",
        "<asset-clip ref=\"a1\" name=\"Tom &amp; &#34;Jerry&#34; &#39;take&#39;\"",
        "value=\"Card &lt;1&gt;\"", "src=\"file:///m/Tom%20&amp;%20%22Jerry%22.mov\""},
       {}},
      {"line breaks, tabs, controls and broken UTF-8",
       clip("a\tb\nc\rd\x01"
            "e\xff"
            "f\xEF\xBF\xBF",
            "", "/m/x.mov", info(1, 25, 1, 640, 480)),
       false,
       {"name=\"a&#x9;b&#xA;c&#xD;d\xEF\xBF\xBD"
        "e\xEF\xBF\xBD"
        "f\xEF\xBF\xBD\""},
       {}},
      {"pointing at the proxy keeps the camera file's name",
       ExportClip{"C0001 · A001", "A001", "/Volumes/A001/C0001.MP4", "/proxies/A001/C0001.mp4",
                  info(1, 25, 1, 640, 480)},
       true,
       {"name=\"C0001 · A001\"", "src=\"file:///proxies/A001/C0001.mp4\""},
       {"Volumes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = ExportFCPXML({c.clip}, "E", c.proxies);
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    for (const auto& w : c.want) EXPECT_NE(doc->find(w), std::string::npos) << w << "\n" << *doc;
    for (const auto& a : c.absent) EXPECT_EQ(doc->find(a), std::string::npos) << a << "\n" << *doc;
    // Beyond the fragments, each row must survive a full read: the path decoded from its URL and
    // the card unescaped from its keyword have to equal the input.
    Reread r = reread(*doc);
    // Asserted, not just expected, because the lines below index the first element.
    ASSERT_EQ(r.assetNames.size(), 1u);
    // Compared with its own cleaned form, not with the input name, because the row with broken
    // UTF-8 comes back with replacement characters.
    EXPECT_EQ(r.assetNames[0], ValidUTF8Text(r.assetNames[0])) << "names come back as valid UTF-8";
    EXPECT_EQ(r.paths[0], c.proxies ? c.clip.ProxyPath : c.clip.Path);
    EXPECT_EQ(r.keywords[0], c.clip.CardLabel);
  }
}

// A and B share a rate and size and so share r1. C differs in both, and D has A's rate but a
// smaller picture, so each of them opens a format of its own. Numbering follows the clips' order,
// not the order of the map's keys, under which 25/1 would come first.
TEST(ExportFCPXML, FormatsInOrderOfFirstUse) {
  auto doc = ExportFCPXML({clip("A", "", "/m/a.mov", info(1, 30000, 1001, 1920, 1080)),
                           clip("B", "", "/m/b.mov", info(1, 30000, 1001, 1920, 1080)),
                           clip("C", "", "/m/c.mov", info(1, 25, 1, 3840, 2160)),
                           clip("D", "", "/m/d.mov", info(1, 30000, 1001, 1280, 720))},
                          "E", false);
  ASSERT_TRUE(doc.has_value());
  EXPECT_NE(doc->find("    <format id=\"r1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\"/>\n"
                      "    <format id=\"r2\" frameDuration=\"1/25s\" width=\"3840\" height=\"2160\"/>\n"
                      "    <format id=\"r3\" frameDuration=\"1001/30000s\" width=\"1280\" height=\"720\"/>\n"
                      "    <asset id=\"a1\""),
            std::string::npos)
      << *doc;
  // One second at 30000/1001 is about 29.97 frames, rounded to 30, so the duration is 30 × 1001 =
  // 30030 over 30000. At 25/1 it is exactly 25 frames.
  for (const char* want :
       {"<asset id=\"a2\" name=\"B\" start=\"0s\" duration=\"30030/30000s\" hasVideo=\"1\" format=\"r1\"",
        "<asset id=\"a3\" name=\"C\" start=\"0s\" duration=\"25/25s\" hasVideo=\"1\" format=\"r2\"",
        "<asset-clip ref=\"a4\" name=\"D\" start=\"0s\" duration=\"30030/30000s\" format=\"r3\""})
    EXPECT_NE(doc->find(want), std::string::npos) << want;
  // Four clips but three formats: a fourth id would mean that the shared one was written twice.
  EXPECT_EQ(doc->find("id=\"r4\""), std::string::npos);
}

// With proxies asked for, the first clip fails for want of probe data and the second for want of a
// proxy path. Only the third is written, and it gets the id a1 although it stands last in the
// input.
TEST(ExportFCPXML, LeavesOutWhatCannotBeWritten) {
  std::vector<ExportClip> clips = {
      clip("unread", "", "/m/unread.mov", std::nullopt),
      clip("no proxy", "", "/m/noproxy.mov", info(1, 25, 1, 640, 480)),
      ExportClip{"proxy", "", "/m/p.mov", "/proxies/p.mp4", info(1, 25, 1, 640, 480)},
  };
  auto doc = ExportFCPXML(clips, "E", true);
  ASSERT_TRUE(doc.has_value());
  Reread r = reread(*doc);
  EXPECT_EQ(r.assetNames, (std::vector<std::string>{"proxy"}));
  EXPECT_NE(doc->find("<asset id=\"a1\" name=\"proxy\""), std::string::npos) << "ids count written clips";

  // Nothing written is an error, not an empty document. An unread clip, an empty list and a clip
  // without the wanted proxy all end there.
  auto none = ExportFCPXML({clips[0]}, "E", false);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "none of these clips have been read yet");
  EXPECT_FALSE(ExportFCPXML({}, "E", false).has_value());
  EXPECT_FALSE(ExportFCPXML({clips[1]}, "E", true).has_value()) << "no proxy to point at";
}

// The exported clips, placed on a timeline, read back as the clips they are: the asset starts at
// the clip's timecode, so each clip covers its whole file from the first frame.
TEST(ExportFCPXML, ReadsBackAsClipsWhenPlacedOnATimeline) {
  auto doc = ExportFCPXML(
      {clip("C0001 · A001", "A001", "/Volumes/A001/C0001.MP4", info(10.02, 25, 1, 1920, 1080, "01:00:00:00")),
       clip("Tom & Jerry", "", "/Volumes/B/Tom & Jerry #2.mov",
            info(4, 30000, 1001, 3840, 2160, "00:59:58;02"))},
      "E", false);
  ASSERT_TRUE(doc.has_value());
  std::string placed = *doc;
  // Finds the end of the event's opening tag and steps over its two characters, so that the
  // project goes in as the event's first content. A ">" inside a name could not match, since the
  // writer escapes it.
  size_t open = placed.find(">\n", placed.find("<event")) + 2;
  placed.insert(open, "<project name=\"Placed\"><sequence format=\"r1\" tcStart=\"0s\"><spine>\n");
  // Searched for after the first insertion, which moved the rest of the text. The asset-clips now
  // sit between the two inserted parts, as children of the spine.
  placed.insert(placed.find("    </event>"), "</spine></sequence></project>\n");
  auto t = timeline::parseTimelineText(placed, "placed.fcpxml");
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  ASSERT_EQ(t->Clips.size(), 2u);
  EXPECT_EQ(t->Clips[0].Path, "/Volumes/A001/C0001.MP4");
  EXPECT_EQ(t->Clips[0].Name, "C0001 · A001");
  // The reader subtracts the asset's start from the clip's. Both are 90000/25 = 3600 s here, so
  // the clip begins at 0 in its file.
  EXPECT_DOUBLE_EQ(t->Clips[0].In, 0);
  // The end is the start plus the rounded length, 251 frames or 10.04 s, not the probe's 10.02 s.
  EXPECT_DOUBLE_EQ(t->Clips[0].Out, 251.0 / 25);
  EXPECT_EQ(t->Clips[1].Path, "/Volumes/B/Tom & Jerry #2.mov");
  EXPECT_EQ(t->Clips[1].Name, "Tom & Jerry");
  EXPECT_DOUBLE_EQ(t->Clips[1].Out, 120120.0 / 30000);
  // No warnings means that the reader left no clip out and found only the one project.
  EXPECT_TRUE(t->Warnings.empty());
}

// Bad text gives 0, while a bad rate falls back to 25 and still counts: 0.4 rounds to 0, and NaN
// goes to the lower bound, so both end at 25. In the last row the hours times 3600 still fit in 64
// bits, and only the product with the rate overflows.
TEST(TimecodeFrames, Cases) {
  const struct {
    std::string tc;
    double fps;
    int64_t want;
  } cases[] = {
      {"01:00:00:00", 25, 90000},
      {"00:59:58;02", 30000.0 / 1001, 107942},  // drop-frame: counted as nominal frames
      {"01.02.03.04", 24000.0 / 1001, ((1 * 60 + 2) * 60 + 3) * 24 + 4},
      {"00:00:01:00", 60000.0 / 1001, 60},
      {"00:00:01:00", 2.5, 3},  // halves away from zero
      {"00:00:01:00", 0, 25},
      {"00:00:01:00", 0.4, 25},
      {"00:00:01:00", std::nan(""), 25},
      {"+01:00:00:00", 25, 90000},
      {"::01::00:00:00", 25, 90000},  // empty fields do not count
      {"01:00:00", 25, 0},
      {"01:00:00:00:00", 25, 0},
      {"-01:00:00:00", 25, 0},
      {"01:00:00:0x", 25, 0},
      {"01:00: 00:00", 25, 0},
      {"", 25, 0},
      {"99999999999999999999:00:00:00", 25, 0},
      {"2562047788015215:00:00:00", 25, 0},  // fits alone, not once multiplied
  };
  for (const auto& c : cases) {
    // The rate is part of the trace because several rows share the same timecode.
    SCOPED_TRACE(c.tc + " at " + std::to_string(c.fps));
    EXPECT_EQ(TimecodeFrames(c.tc, c.fps), c.want);
  }
}

// Each path is written as a URL and read back. Drive and network paths return with their
// backslashes, while a relative path comes back absolute because the URL form gives it a leading
// slash. A percent sign has to be escaped itself, or reading back would take it for the start of
// an escape.
TEST(FileURL, Cases) {
  const struct {
    std::string path, want, back;  // back: what fileURLToPath reads from the URL
  } cases[] = {
      {"C:\\Media\\A.mov", "file:///C:/Media/A.mov", "C:\\Media\\A.mov"},
      {"\\\\NAS\\Footage\\A.mov", "file://NAS/Footage/A.mov", "\\\\NAS\\Footage\\A.mov"},
      {"C:\\My Media\\A#1.mov", "file:///C:/My%20Media/A%231.mov", "C:\\My Media\\A#1.mov"},
      {"/Volumes/Card/A.mov", "file:///Volumes/Card/A.mov", "/Volumes/Card/A.mov"},
      {"/m/Tom & \"Jerry\" 50%?.mov", "file:///m/Tom%20&%20%22Jerry%22%2050%25%3F.mov",
       "/m/Tom & \"Jerry\" 50%?.mov"},
      {"/m/Caf\xC3\xA9.mov", "file:///m/Caf%C3%A9.mov", "/m/Caf\xC3\xA9.mov"},
      {"/m/a\\b.mov", "file:///m/a%5Cb.mov", "/m/a\\b.mov"},  // a "\" in a POSIX name is the name's
      {"/m/-_.~$&+,:;=@", "file:///m/-_.~$&+,:;=@", "/m/-_.~$&+,:;=@"},
      {"media/x.mov", "file:///media/x.mov", "/media/x.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileURL(c.path), c.want);
    // Reads back the URL just written, not the expected text, so a row checks the two functions as
    // a pair.
    EXPECT_EQ(timeline::fileURLToPath(FileURL(c.path)), c.back);
  }
}

}  // namespace
}  // namespace vornak
