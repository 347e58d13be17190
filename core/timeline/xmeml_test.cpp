/*
 * Builds XMEML documents from small string helpers and reads them with parseTimelineText. The
 * checks therefore cover parseXMEML together with the steps after it: the fallback to the
 * document's name, the dropping of clips with times out of range, and the refusal of a timeline
 * left without clips. xmRate is also tested alone, on a decoded clipitem.
 */
#include "core/timeline/xmeml.h"

#include <gtest/gtest.h>

#include "core/timeline/test_support.h"

namespace vornak::timeline {
namespace {

using Clips = std::vector<TimelineClip>;
using Strings = std::vector<std::string>;

const std::string kPath = "/Volumes/Card/A001.mov";
// Defines f1, which other clips name by id alone. parseXMEML collects the files from the whole
// document before it reads the tracks, so the full element may sit in any track, even a disabled
// one.
const std::string kFile =
    "<file id=\"f1\"><name>A001.mov</name><pathurl>file://localhost/Volumes/Card/A001.mov</pathurl></file>";

std::string rate(const std::string& timebase, const std::string& ntsc = "FALSE") {
  return "<rate><timebase>" + timebase + "</timebase><ntsc>" + ntsc + "</ntsc></rate>";
}

// A clipitem with frame numbers; file is the <file> element (a full one or a reference back).
std::string clip(const std::string& name, const std::string& start, const std::string& end,
                 const std::string& in, const std::string& out, const std::string& file = "<file id=\"f1\"/>",
                 const std::string& extra = "") {
  // extra carries a rate of the clip's own where a test needs one. An empty file leaves the clip
  // without media.
  return "<clipitem id=\"" + name + "\"><name>" + name + "</name><enabled>TRUE</enabled>" + extra +
         "<start>" + start + "</start><end>" + end + "</end><in>" + in + "</in><out>" + out + "</out>" +
         file + "</clipitem>";
}

std::string track(const std::string& items, const std::string& enabled = "TRUE") {
  return "<track>" + items + "<enabled>" + enabled + "</enabled><locked>FALSE</locked></track>";
}

std::string xmeml(const std::string& tracks, const std::string& sequenceRate = rate("25"),
                  const std::string& name = "Edit") {
  // The audio clip refers to the same f1 and must leave no trace: parseXMEML goes through the
  // video tracks only, so it neither becomes a clip nor counts as left out.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\"><sequence "
         "id=\"s1\"><name>" +
         name + "</name>" + sequenceRate + "<media><video><format/>" + tracks + "</video><audio>" +
         track(clip("sound", "0", "50", "0", "50")) + "</audio></media></sequence></xmeml>";
}

Result<Timeline> read(const std::string& doc) { return parseTimelineText(doc, "/tmp/My Cut.v2.xml"); }

TEST(XMEML, Positions) {
  auto t = read(
      xmeml(track(clip("under a transition", "-1", "50", "0", "50", kFile) +
                  clip("follows", "-1", "-1", "25", "75") +
                  "<transitionitem><start>90</start><end>110</end></transitionitem>" +
                  clip("placed", "100", "150", "10", "60") +
                  clip("end not after start", "200", "200", "100", "200", "<file id=\"f1\"/>", rate("50"))) +
            track(clip("disabled track", "0", "25", "0", "25"), "FALSE") +
            track(clip("third track", "0", "25", "0", "25"))));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Name, "Edit");
  EXPECT_EQ(t->App, "premiere");
  // In and the in-to-out length use the clip's own rate, the place uses the sequence's: for "end
  // not after start", in is 100/50 = 2 s but the place is 200/25 = 8 s. "follows" has no placed
  // range, so its length is (75 - 25) / 25 = 2 s.
  EXPECT_EQ(t->Clips, (Clips{
                          {1, kPath, 0, 2, 0, "under a transition"},  // the first of a track: at 0
                          {1, kPath, 1, 3, 2, "follows"},             // at the previous clip's end
                          {1, kPath, 0.4, 2.4, 4, "placed"},
                          {1, kPath, 2, 4, 8, "end not after start"},  // (200 - 100) / 50
                          {2, kPath, 0, 1, 0, "third track"},
                      }));
  EXPECT_EQ(t->Warnings, Strings{});
}

TEST(XMEML, FirstTrackDisabled) {
  auto t = read(xmeml(track(clip("off", "0", "25", "0", "25", kFile), "false") +
                      track(clip("on", "0", "25", "0", "25"))));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  // The role of main picture isn't handed on to the next enabled track. The clip's file is found
  // although f1 is defined in the disabled one.
  EXPECT_EQ(t->Clips, (Clips{{2, kPath, 0, 1, 0, "on"}}));
}

TEST(XMEML, LeftOutItems) {
  auto t = read(xmeml(track(
      clip("kept", "0", "25", "0", "25", kFile) +
      "<generatoritem id=\"g\"><name>Bars</name><start>25</start><end>50</end></generatoritem>" +
      clip("no file", "50", "75", "0", "25", "") +
      clip("title", "75", "100", "0", "25",
           "<file id=\"slug\"><name>Title</name><mediaSource>Slug</mediaSource></file>") +
      clip("bad url", "100", "125", "0", "25",
           "<file id=\"bad\"><pathurl>file:///a%zz.mov</pathurl></file>") +
      "<clipitem><name>disabled</name><enabled>FALSE</enabled><file id=\"f1\"/></clipitem>" +
      clip("no length", "125", "125", "10", "10") + clip("before the file", "130", "-1", "-10", "20"))));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Clips, (Clips{{1, kPath, 0, 1, 0, "kept"}}));
  // The four are the generator, the clip without a file, the slug without a path and the URL with
  // %zz in it. The disabled clip, the one of length 0 and the one with in at -10 are dropped
  // uncounted.
  EXPECT_EQ(
      t->Warnings,
      Strings{"4 titles, generators or clips without media left out (Vornak imports video clips only)."});
}

TEST(XMEML, Rate) {
  // 0 stands for no usable rate. In the overflow row the timebase itself is finite, but 1000 times
  // it exceeds the largest double, and the infinite result becomes 0.
  const struct {
    const char* name;
    std::string element;
    double want;
  } cases[] = {
      {"NTSC", rate("30", "TRUE"), 30.0 * 1000 / 1001},
      {"NTSC in lower case", rate("30", "true"), 30.0 * 1000 / 1001},
      {"not NTSC", rate("30"), 30},
      {"no ntsc element", "<rate><timebase>25</timebase></rate>", 25},
      {"no rate", "<name>x</name>", 0},
      {"zero timebase", rate("0"), 0},
      {"negative timebase", rate("-5"), 0},
      {"timebase not a number", rate("abc"), 0},
      {"timebase not finite", rate("inf"), 0},
      {"NTSC overflow", rate("1.7e308", "TRUE"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decodeXML("<clipitem>" + c.element + "</clipitem>");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(xmRate(d->root()), c.want);
  }
  // Checks the NTSC expression against its decimal value, since the table above repeats the
  // reader's own formula.
  EXPECT_NEAR(30.0 * 1000 / 1001, 29.97002997, 1e-8);
}

TEST(XMEML, SequenceAndMediaFiles) {
  // The first sequence in document order is read; a nested sequence's files are still found.
  auto t = read(R"(<xmeml version="5"><project><children><sequence id="outer"><name>  </name>
    <media><video><track>
      <clipitem><name>nested</name><start>0</start><end>25</end><in>0</in><out>25</out>
        <sequence id="inner"><name>Inner</name><media><video><track>
          <clipitem><start>0</start><end>10</end><in>0</in><out>10</out>
            <file id="deep"><pathurl>file:///Volumes/Deep/B.mov</pathurl></file></clipitem>
        </track></video></media></sequence>
      </clipitem>
      <clipitem><name>uses the nested file</name><start>25</start><end>50</end><in>0</in><out>25</out>
        <file id="deep"/></clipitem>
    </track></video></media></sequence></children></project></xmeml>)");
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Name, "My Cut.v2");  // the sequence's name is blank: the file's name
  // The first clipitem has no file of its own, only one deep in its inner sequence, so it counts
  // as left out. The second finds that file by id and starts at 25/25 = 1 s.
  EXPECT_EQ(t->Clips, (Clips{{1, "/Volumes/Deep/B.mov", 0, 1, 1, "uses the nested file"}}));  // 25 fps
  EXPECT_EQ(
      t->Warnings,
      Strings{"1 titles, generators or clips without media left out (Vornak imports video clips only)."});
}

TEST(XMEML, NumbersThatAreNotFinite) {
  // At the tiny rate the length is 10000000000 / 1e-300, too large for a double and so infinite.
  // That passes parseXMEML's test for a length above 0; the clip is removed afterwards, with a
  // warning of its own. An in of "inf" reads as 0.
  auto t = read(
      xmeml(track(clip("in not finite", "0", "25", "inf", "25", kFile) +
                  clip("tiny rate", "-1", "-1", "0", "10000000000", "<file id=\"f1\"/>", rate("1e-300"))),
            rate("nan")));
  ASSERT_TRUE(t.has_value()) << ErrorText(t);
  EXPECT_EQ(t->Clips, (Clips{{1, kPath, 0, 1, 0, "in not finite"}}));  // the sequence falls back to 25 fps
  EXPECT_EQ(t->Warnings, Strings{"1 clips with times out of range left out."});
}

TEST(XMEML, Errors) {
  // The first three are refused by parseXMEML itself. For the last it returns a timeline without
  // clips, which is refused afterwards.
  ExpectRefused(
      {
          {"no sequence", "<xmeml><clip><name>x</name></clip></xmeml>", "the XML has no sequence in it"},
          {"no media", "<xmeml><sequence><name>S</name></sequence></xmeml>",
           "the sequence has no video tracks"},
          {"no video", "<xmeml><sequence><media><audio/></media></sequence></xmeml>",
           "the sequence has no video tracks"},
          {"nothing usable", xmeml(track(clip("title", "0", "25", "0", "25", ""))),
           "the timeline has no video clips that point at media files"},
      },
      "/tmp/My Cut.v2.xml");
}

}  // namespace
}  // namespace vornak::timeline
