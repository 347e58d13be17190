/*
 * Feeds small FCPXML documents to parseTimelineText and compares the name, editor, clips and
 * warnings, or the refusal message, that come back. Most tests write only the content of a spine,
 * which fcpxml() wraps in a full document around the shared resources; tests that need other
 * resources or projects build the document themselves. Both kinds go through read(), apart from
 * the refusals, which go to ExpectRefused as a table. The tests share only constants, so they can
 * run in any order. An edit to a shared asset moves the expected numbers of several tests at once.
 */
#include "core/timeline/fcpxml.h"

#include <gtest/gtest.h>

#include "core/timeline/test_support.h"

namespace vornak::timeline {
namespace {

using Clips = std::vector<TimelineClip>;
using Strings = std::vector<std::string>;

// v1 begins at media time 10s, v2 at 0s (its file named by a media-rep); a1 is sound only;
// offline names no file.
const std::string kResources = R"(<resources>
  <format id="f1" frameDuration="1/25s"/>
  <asset id="v1" name="Asset One" start="10s" hasVideo="1" hasAudio="1" src="file:///media/one.mov"/>
  <asset id="v2" name="Asset Two" start="0s" hasVideo="1">
    <media-rep kind="original-media" src="file:///media/two%20b.mov"/>
  </asset>
  <asset id="a1" name="Sound" start="0s" hasAudio="1" audioSources="1" src="file:///media/sound.wav"/>
  <asset id="offline" name="Offline" start="0s" hasVideo="1"/>
</resources>)";
// The paths expected for v1 and v2. The second also checks that the media-rep's URL is decoded,
// "%20" becoming a space.
const std::string kOne = "/media/one.mov";
const std::string kTwo = "/media/two b.mov";

// Both arguments are pasted in as raw markup, so a caller must pass well-formed XML with its
// quotes in place. The project is always named "Cut", and the default tcStart of 0s makes offsets
// in the spine equal to positions on the timeline.
std::string fcpxml(const std::string& spine, const std::string& sequenceAttrs = R"(tcStart="0s")") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">" +
         kResources + "<library><event name=\"E\"><project name=\"Cut\"><sequence format=\"f1\" " +
         sequenceAttrs + "><spine>" + spine + "</spine></sequence></project></event></library></fcpxml>";
}

// The path matters to the result: a project without a name is expected to take "Fixture" from it.
Result<Timeline> read(const std::string& doc) { return parseTimelineText(doc, "/tmp/Fixture.fcpxml"); }

// Source times in the file count from the asset's own start, so they must be rebased to the
// beginning of the media. With v1 starting at 10s, start="12s" for 3s gives 12 - 10 = 2 to 5. A
// start of 4s would give -6; it is held at 0 and the full 5s are kept from there, so the range is
// 0 to 5.
TEST(FCPXML, SourceRangesAndPositions) {
  auto t = read(fcpxml(R"(
    <asset-clip ref="v1" offset="0s" duration="5s" name="no start"/>
    <asset-clip ref="v1" offset="5s" start="4s" duration="5s" name="before the asset"/>
    <asset-clip ref="v1" offset="10s" start="12s" duration="3s"/>
    <asset-clip ref="v2" offset="13s" start="1001/30000s" duration="1/1000s" name="too short"/>
    <asset-clip ref="v2" offset="13s" duration="0s" name="empty"/>
    <transition offset="12s" duration="2s"/>
    <video ref="v2" offset="13s" start="1s" duration="2s" name="video"/>)"));
  // ASSERT rather than EXPECT: the lines below dereference t, which holds no timeline when the
  // parse failed.
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Name, "Cut");
  EXPECT_EQ(t->App, "fcp");
  // Rows are positional: track, media path, source in, source out, position on the timeline, name.
  // Times are in seconds.
  EXPECT_EQ(t->Clips, (Clips{
                          {1, kOne, 0, 5, 0, "no start"},          // begins at the asset's start
                          {1, kOne, 0, 5, 5, "before the asset"},  // never before the file's start
                          {1, kOne, 2, 5, 10, "Asset One"},        // unnamed: the asset's name
                          {1, kTwo, 1, 3, 13, "video"},
                      }));
  EXPECT_EQ(t->Warnings, Strings{});  // 1/1000s clips, empty clips and transitions are not mentioned
}

// Items that cannot be imported must not fail the read or move their neighbours: "kept" stays at
// 6s. A ref that matches no asset and an asset that names no file fall under the same reason,
// hence the 2 in that warning, while the clip holding nothing but audio is counted as one without
// picture.
TEST(FCPXML, LeftOutItemsAreCounted) {
  auto t = read(fcpxml(R"(
    <title name="T1" offset="0s" duration="2s"/>
    <ref-clip ref="m1" offset="2s" duration="2s"/>
    <title offset="4s" duration="2s"/>
    <asset-clip ref="v2" offset="6s" duration="2s" name="kept"/>
    <asset-clip ref="nowhere" offset="8s" duration="2s"/>
    <asset-clip ref="offline" offset="10s" duration="2s"/>
    <clip offset="12s" duration="2s"><audio ref="a1" offset="0s" duration="2s"/></clip>
    <mc-clip ref="m2" offset="14s" duration="2s"/>)"));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Clips, (Clips{{1, kTwo, 0, 2, 6, "kept"}}));
  // One line per kind and reason, with the count in front. The expected list is in text order, so
  // "1 ref-clip" comes before "2 clip".
  EXPECT_EQ(t->Warnings, (Strings{
                             "1 clip without picture left out (Vornak imports video clips only).",
                             "1 mc-clip left out (Vornak imports video clips only).",
                             "1 ref-clip left out (Vornak imports video clips only).",
                             "2 clip without a media file left out (Vornak imports video clips only).",
                             "2 title left out (Vornak imports video clips only).",
                         }));
}

// A connected item's offset is in its parent's source time, so its position is the parent's
// position plus the offset less the parent's start. The storyline applies this once for itself, 20
// + (36 - 30) = 26, and its items then count from there: storyline 2 lands at 26 + 1 = 27. The
// marker, the item whose lane is not a number and the clip connected inside the storyline are
// expected to vanish without a warning.
TEST(FCPXML, ConnectedItems) {
  // The gap comes last in the document but first on the sequence.
  auto t = read(fcpxml(R"(
    <asset-clip ref="v1" offset="20s" start="30s" duration="10s" name="main">
      <asset-clip ref="v2" lane="2" offset="33s" start="5s" duration="2s" name="cutaway"/>
      <asset-clip ref="a1" lane="-1" offset="30s" duration="10s" name="sound below"/>
      <title lane="1" offset="31s" duration="1s" name="title above"/>
      <marker start="31s" duration="1/25s" value="no lane"/>
      <asset-clip ref="v2" lane="up" offset="31s" duration="1s" name="lane not a number"/>
      <spine lane="1" offset="36s">
        <asset-clip ref="v2" offset="0s" duration="1s" name="storyline 1"/>
        <transition offset="1s" duration="1s"/>
        <asset-clip ref="v2" offset="1s" start="4s" duration="1s" name="storyline 2">
          <asset-clip ref="v2" lane="1" offset="4s" duration="1s" name="connected to the storyline"/>
        </asset-clip>
      </spine>
    </asset-clip>
    <gap offset="0s" start="3600s" duration="20s">
      <asset-clip ref="v2" lane="1" offset="3605s" duration="4s" name="fills the gap"/>
    </gap>)"));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  // Ordered by track, then by position. Tracks are not lane numbers: "cutaway" in lane 2 is
  // expected on track 2, as are the lane 1 storyline clips, while "fills the gap" in lane 1 goes
  // to track 1, where no main clip covers 5s to 9s.
  EXPECT_EQ(t->Clips, (Clips{
                          {1, kTwo, 0, 4, 5, "fills the gap"},  // gap offset + (3605 - 3600)
                          {1, kOne, 20, 30, 20, "main"},
                          {2, kTwo, 5, 7, 23, "cutaway"},      // parent offset + (33 - 30)
                          {2, kTwo, 0, 1, 26, "storyline 1"},  // storyline at 20 + (36 - 30)
                          {2, kTwo, 4, 5, 27, "storyline 2"},
                      }));
  EXPECT_EQ(t->Warnings,
            (Strings{
                "1 audio-only clip below the timeline left out (Vornak imports video clips only).",
                "1 title left out (Vornak imports video clips only).",
            }));
}

// A container's start is in its own inner time, so the media range is found through the item
// inside it: the inner start plus the container's start less the inner offset, then less the
// asset's start. An inner item with a lane is passed over for the one without. In the last clip,
// 3s falls past the 1s gap into the item at 1s, giving 40 + (3 - 1) = 42; the length is the
// container's 2s, not the item's 5s.
TEST(FCPXML, MediaOfClipsAndSyncClips) {
  auto t = read(fcpxml(R"(
    <sync-clip offset="0s" start="12s" duration="5s" name="sync">
      <video ref="v2" offset="10s" start="100s" duration="20s"/>
    </sync-clip>
    <clip offset="5s" start="2s" duration="2s" name="lane skipped">
      <video ref="v2" lane="1" offset="0s" start="50s"/>
      <video ref="v1" offset="1s" start="20s" duration="4s"/>
    </clip>
    <clip offset="7s" start="3s" duration="2s" name="storyline inside">
      <spine>
        <gap offset="0s" duration="1s"/>
        <asset-clip ref="v2" offset="1s" start="40s" duration="5s"/>
      </spine>
    </clip>)"));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Clips, (Clips{
                          {1, kTwo, 102, 107, 0, "sync"},        // 100 + (12 - 10)
                          {1, kOne, 11, 13, 5, "lane skipped"},  // 20 + (2 - 1), less the asset's 10
                          {1, kTwo, 42, 44, 7, "storyline inside"},
                      }));
}

// Only one project is imported. The count in the warning includes a project with no sequence:
// "Empty" and "Second" make 2, although only "Second" can be read.
TEST(FCPXML, Projects) {
  // Has neither tcStart nor a format, so these cases also need both to be optional.
  const std::string seq =
      R"(<sequence><spine><asset-clip ref="v2" offset="0s" duration="1s"/></spine></sequence>)";
  const struct {
    const char* name;
    std::string body, wantName;
    Strings wantWarnings;
  } cases[] = {
      {"two projects: the first is read",
       "<project name=\"Main Edit\">" + seq + "</project><project name=\"B\">" + seq + "</project>",
       "Main Edit",
       {"The file has 2 timelines; Ostrel imported the first, “Main Edit”."}},
      {"the first with a sequence",
       "<event><project name=\"Empty\"/></event><project name=\"Second\">" + seq + "</project>",
       "Second",
       {"The file has 2 timelines; Ostrel imported the first, “Second”."}},
      {"an unnamed project takes the file's name", "<project>" + seq + "</project>", "Fixture", {}},
  };
  // A failed ASSERT leaves the whole test, so later cases do not run; the trace says which case it
  // was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = read("<fcpxml>" + kResources + c.body + "</fcpxml>");
    ASSERT_TRUE(t.has_value()) << ErrorText(t);
    EXPECT_EQ(t->Name, c.wantName);
    EXPECT_EQ(t->Warnings, c.wantWarnings);
    // Both projects hold one clip each, so a second clip here would mean that the projects had
    // been merged.
    EXPECT_EQ(t->Clips.size(), 1u);
  }
}

// The editor is told from words anywhere in the text, even in a clip's name or a comment, and with
// "fcp" as the fallback. Lower-case "resolve davinci" must not match.
TEST(FCPXML, EditorName) {
  const struct {
    const char* name;
    std::string clipName, extra, want;
  } cases[] = {
      {"Final Cut Pro", "A", "", "fcp"},
      {"Resolve in a clip name", "Resolve test", "", "resolve"},
      {"DaVinci in a comment", "A", "<!-- DaVinci Resolve -->", "resolve"},
      {"case matters", "resolve davinci", "", "fcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra text lands ahead of the XML declaration, so the comment case also needs the parser
    // to accept a comment there.
    auto t = read(c.extra + fcpxml("<asset-clip ref=\"v2\" offset=\"0s\" duration=\"1s\" name=\"" +
                                   c.clipName + "\"/>"));
    ASSERT_TRUE(t.has_value()) << ErrorText(t);
    EXPECT_EQ(t->App, c.want);
  }
}

// Resolve and Final Cut Pro projects set to start at 01:00:00:00 place their first clip at 3600s.
TEST(FCPXML, PositionsCountFromTheSequenceStart) {
  // The sequence's start is taken off top-level offsets only: 3600 - 3600 = 0 and 3604 - 3600 = 4.
  // Connected offsets are in the parent's time and must not be reduced again: "in the gap" is at 4
  // + (1 - 0) = 5, and "cutaway" at 0 + (1 - 0) = 1.
  auto t = read(fcpxml(R"(
    <asset-clip ref="v2" offset="3600s" duration="4s" name="first">
      <asset-clip ref="v2" lane="1" offset="1s" duration="1s" name="cutaway"/>
    </asset-clip>
    <gap offset="3604s" start="0s" duration="2s">
      <asset-clip ref="v2" lane="1" offset="1s" duration="1s" name="in the gap"/>
    </gap>)",
                       R"(tcStart="3600s" tcFormat="NDF")"));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Clips, (Clips{
                          {1, kTwo, 0, 4, 0, "first"},
                          {1, kTwo, 0, 1, 5, "in the gap"},
                          {2, kTwo, 0, 1, 1, "cutaway"},
                      }));
}

// An asset counts as sound only when it declares audio and no video, whether hasVideo is absent or
// "0". One that declares neither, such as "old", is kept as video. The connected wav in lane 1
// adds to the same count as the two in the spine, which makes 3.
TEST(FCPXML, SoundOnlyAssetsAreNotVideoClips) {
  const std::string resources = R"(<resources>
    <asset id="wav" name="Wav" start="0s" hasAudio="1" src="file:///m/a.wav"/>
    <asset id="no-video" name="NoVideo" start="0s" hasAudio="1" hasVideo="0" src="file:///m/b.wav"/>
    <asset id="old" name="Old" start="0s" src="file:///m/c.mov"/>
    <asset id="av" name="AV" start="0s" hasAudio="1" hasVideo="1" src="file:///m/d.mov"/>
  </resources>)";
  auto doc = [&](const std::string& spine) {
    return "<fcpxml>" + resources + "<project name=\"P\"><sequence><spine>" + spine +
           "</spine></sequence></project></fcpxml>";
  };
  auto t = read(doc(R"(
    <asset-clip ref="wav" offset="0s" duration="1s"/>
    <asset-clip ref="no-video" offset="1s" duration="1s"/>
    <asset-clip ref="old" offset="2s" duration="1s"/>
    <asset-clip ref="av" offset="3s" duration="1s">
      <asset-clip ref="wav" lane="1" offset="0s" duration="1s"/>
    </asset-clip>)"));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Clips, (Clips{{1, "/m/c.mov", 0, 1, 2, "Old"}, {1, "/m/d.mov", 0, 1, 3, "AV"}}));
  EXPECT_EQ(t->Warnings, Strings{"3 audio-only clip left out (Vornak imports video clips only)."});

  // With every clip left out the read is refused, rather than returning an empty timeline with
  // warnings.
  auto soundOnly = read(doc(R"(<asset-clip ref="wav" offset="0s" duration="1s"/>)"));
  ASSERT_FALSE(soundOnly.has_value());
  EXPECT_EQ(soundOnly.error().Message(), "the timeline has no video clips that point at media files");
}

// Final Cut Pro X 10.0 (FCPXML 1.0 to 1.2) keeps each project's resources inside it.
TEST(FCPXML, ResourcesInsideTheProject) {
  auto t = read(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.1">
  <resources><asset id="r2" name="Top" src="file:///top.mov" hasVideo="1"/></resources>
  <project name="Old Cut" uid="1">
    <resources>
      <format id="r1" frameDuration="100/2500s" width="1920" height="1080"/>
      <asset id="r2" name="Beach" uid="A" src="file://localhost/Users/ed/Movies/Beach.mov" start="0s"
             duration="20s" hasVideo="1" hasAudio="1"/>
    </resources>
    <sequence duration="4s" format="r1" tcStart="0s" tcFormat="NDF">
      <spine>
        <clip name="Beach" offset="0s" duration="4s" start="2s" format="r1" tcFormat="NDF">
          <video ref="r2" offset="0s" duration="20s"/>
          <audio lane="-1" ref="r2" offset="0s" duration="20s" role="dialogue"/>
        </clip>
      </spine>
    </sequence>
  </project>
  <project name="Other">
    <resources><asset id="r2" name="Other" src="file:///other.mov" hasVideo="1"/></resources>
    <sequence><spine/></sequence>
  </project>
</fcpxml>)");
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Clips, (Clips{{1, "/Users/ed/Movies/Beach.mov", 2, 6, 0, "Beach"}}));
  EXPECT_EQ(t->Warnings,
            (Strings{
                "1 audio-only clip below the timeline left out (Vornak imports video clips only).",
                "The file has 2 timelines; Ostrel imported the first, “Old Cut”.",
            }));
}

// Values such as "inf" and "nans" parse as floating-point numbers in many readers, and must not
// reach a clip. The infinite offset and start and the tcStart that is not a number are expected to
// act as 0. A duration that is not a number drops its clip silently, like an empty one, and a lane
// that is not finite drops only the connected item.
TEST(FCPXML, NumbersThatAreNotFinite) {
  const std::string resources = R"(<resources>
    <asset id="v" name="V" start="0s" hasVideo="1" src="file:///m/v.mov"/>
    <asset id="far" name="Far" start="-1.5e308s" hasVideo="1" src="file:///m/far.mov"/>
  </resources>)";
  // The last clip's numbers are finite but their difference is not: 1.5e308 - (-1.5e308) = 3e308
  // is beyond the largest double, about 1.8e308. The range therefore has to be checked after the
  // subtraction, and this clip alone gives the warning.
  auto t = read("<fcpxml>" + resources + R"(<project name="P"><sequence tcStart="nans"><spine>
      <asset-clip ref="v" offset="inf" start="-infs" duration="5s" name="infinite offset and start"/>
      <asset-clip ref="v" offset="5s" duration="nans" name="duration not a number"/>
      <asset-clip ref="v" offset="6s" duration="1s" name="lane not finite">
        <asset-clip ref="v" lane="inf" offset="6s" duration="1s" name="never read"/>
      </asset-clip>
      <asset-clip ref="far" offset="7s" start="1.5e308s" duration="1s" name="source overflows"/>
    </spine></sequence></project></fcpxml>)");
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Clips, (Clips{
                          {1, "/m/v.mov", 0, 5, 0, "infinite offset and start"},
                          {1, "/m/v.mov", 0, 1, 6, "lane not finite"},
                      }));
  EXPECT_EQ(t->Warnings, Strings{"1 clips with times out of range left out."});
}

// Rows hold a case name, a document and the expected message. Clips lying directly in an event are
// no timeline, and neither is a project without a sequence; a sequence without a spine is a
// timeline, but an empty one. A spine with only titles gets the same message as one with only
// sound.
TEST(FCPXML, Errors) {
  ExpectRefused(
      {
          {"event clips only",
           "<fcpxml>" + kResources + "<event><asset-clip ref=\"v2\" duration=\"1s\"/></event></fcpxml>",
           "the FCPXML has no timeline in it — export a timeline, not just clips"},
          {"project without a sequence", "<fcpxml><project name=\"P\"/></fcpxml>",
           "the FCPXML has no timeline in it — export a timeline, not just clips"},
          {"sequence without a spine", "<fcpxml><project><sequence/></project></fcpxml>",
           "the timeline is empty"},
          {"titles only", fcpxml("<title offset=\"0s\" duration=\"5s\"/>"),
           "the timeline has no video clips that point at media files"},
      },
      "/tmp/Fixture.fcpxml");
}

}  // namespace
}  // namespace vornak::timeline
