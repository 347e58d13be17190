/*
 * Checks how an ffprobe report becomes a MediaInfo, first on text alone and then end to end. The
 * table tests build small JSON reports by hand and pass them to ProbeReport, so they start no
 * process and can hold combinations that are hard to get from a real file. The ProbeClips tests
 * make clips with ffmpeg and send them through Probe, which shows that the real tools print what
 * the hand-written reports assume. A rule changed in the parser usually needs its row in a table
 * and, where a container matters, a clip too.
 */
#include "core/media/probe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/media/testclips.h"

namespace vornak {
namespace {

using testclips::ClipOptions;
using testclips::MakeClip;

// The whole string has to be two plain integers around one slash with a positive denominator;
// anything else gives the pair 0, 0, which stands for "no rate". So "25" is refused rather than
// read as 25/1, and a leading space or a second slash is enough to spoil the text.
TEST(ParseRate, Cases) {
  const struct {
    const char* in;
    int64_t num, den;
  } cases[] = {
      {"30000/1001", 30000, 1001},
      {"25/1", 25, 1},
      {"0/0", 0, 0},
      {"25/0", 0, 0},
      {"-25/1", 0, 0},
      {"25", 0, 0},
      {"", 0, 0},
      {"25/1/2", 0, 0},
      {" 25/1", 0, 0},
      {"2.5/1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseRate(c.in), std::make_pair(c.num, c.den));
  }
}

// A report as ffprobe prints it: the streams given, a format with these fields.
std::string Report(const std::string& streams, const std::string& format = R"("duration": "10.0")") {
  // The arguments are pasted between the brackets unchecked, so a caller listing several streams
  // writes the commas itself. The default format supplies a duration, without which ProbeReport
  // would fail before the field under test is looked at.
  return R"({"streams": [)" + streams + R"(], "format": {)" + format + "}}";
}

// Has no tags and no duration of its own, so a timecode or a length found next to it must come
// from another stream or from the container.
const std::string kVideo = R"({"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080,
  "r_frame_rate": "25/1", "avg_frame_rate": "25/1"})";

// The first video stream that is not an attached picture describes the clip. Each stream here has
// its own size, codec and rate, so a value taken from the wrong one shows up at once.
TEST(ProbeReport, PictureStreamChoice) {
  // Listed first on purpose: choosing by position alone would pick it and report 600x600 mjpeg.
  const std::string cover = R"({"codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
    "r_frame_rate": "90000/1", "avg_frame_rate": "0/0", "disposition": {"attached_pic": 1},
    "tags": {"timecode": "05:00:00:00"}})";
  const std::string second = R"({"codec_type": "video", "codec_name": "prores", "width": 640, "height": 360,
    "r_frame_rate": "50/1", "tags": {"timecode": "02:00:00:00"}})";
  // The largest count sits in the middle, so 6 can be neither the first stream's (2), the last
  // one's (1) nor the sum (9).
  const std::string audio = R"({"codec_type": "audio", "channels": 2}, {"codec_type": "audio", "channels": 6},
    {"codec_type": "audio", "channels": 1})";
  auto info = ProbeReport(Report(cover + "," + kVideo + "," + second + "," + audio), "A001.MOV");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_TRUE(info->HasVideo);
  EXPECT_EQ(info->Codec, "h264");
  EXPECT_EQ(info->Width, 1920);
  EXPECT_EQ(info->Height, 1080);
  EXPECT_EQ(info->FrameRateNum, 25);
  EXPECT_EQ(info->FrameRateDen, 1);
  EXPECT_TRUE(info->HasAudio);
  EXPECT_EQ(info->AudioChannels, 6);
  EXPECT_EQ(info->Duration, 10.0);
  EXPECT_EQ(info->Timecode, "");  // neither cover art's nor the second picture's timecode
}

// r_frame_rate wins unless it is missing or above 200, since such a figure is a time base and not
// a rate. 90000/1 therefore gives way to an average of 25/1, but stays when the average is 0/0,
// because some rate is better than none. The limit itself still counts as a real rate: 200/1 is
// kept.
TEST(ProbeReport, FrameRateChoice) {
  const struct {
    const char* name;
    const char *r, *avg;
    int64_t num, den;
  } cases[] = {
      {"time base as rate: the average is taken", "90000/1", "25/1", 25, 1},
      {"a real rate is kept though the average differs", "30000/1001", "2997/100", 30000, 1001},
      {"no rate: the average", "0/0", "24000/1001", 24000, 1001},
      {"above 200 but no usable average", "90000/1", "0/0", 90000, 1},
      {"exactly 200 is kept", "200/1", "25/1", 200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream has no codec name or size, which ProbeReport has to accept: missing fields are
    // not a failure.
    auto info = ProbeReport(Report(std::string(R"({"codec_type": "video", "r_frame_rate": ")") + c.r +
                                   R"(", "avg_frame_rate": ")" + c.avg + R"("})"),
                            "x.mov");
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->FrameRateNum, c.num);
    EXPECT_EQ(info->FrameRateDen, c.den);
  }
}

// The order is picture stream, then the other streams as listed, then the container. A value that
// is not a full timecode is passed over and the search goes on: with "bad" on the picture, the
// sound stream's 03:00:00:00 is taken before the data stream's 04:00:00:00.
TEST(ProbeReport, Timecode) {
  // The odd capitals in the key are part of the test, as containers differ in how they write tag
  // names and the lookup must ignore case.
  auto video_tc = [](const std::string& tc) {
    return R"({"codec_type": "video", "r_frame_rate": "25/1", "tags": {"TimeCode": ")" + tc + R"("}})";
  };
  const struct {
    const char* name;
    std::string streams, format, want;
  } cases[] = {
      {"picture stream", video_tc("01:00:00:00"), "", "01:00:00:00"},
      {"one-digit hour ignored", video_tc("1:00:00:00"), "", ""},
      {"drop frame kept", video_tc("01:00:00;12"), "", "01:00:00;12"},
      {"dot becomes colon", video_tc(" 01:00:00.12 "), "", "01:00:00:12"},
      {"data stream (timecode track)",
       kVideo + R"(, {"codec_type": "data", "tags": {"timecode": "10:00:00:00"}})", "", "10:00:00:00"},
      {"first valid one in stream order",
       video_tc("bad") + R"(, {"codec_type": "audio", "tags": {"timecode": "03:00:00:00"}},
         {"codec_type": "data", "tags": {"timecode": "04:00:00:00"}})",
       "", "03:00:00:00"},
      {"container when no stream has one", kVideo, R"("TIMECODE": "07:00:00:00")", "07:00:00:00"},
      {"stream before container", video_tc("01:00:00:00"), R"("timecode": "07:00:00:00")", "01:00:00:00"},
      {"invalid everywhere", video_tc("01:00:00"), R"("timecode": "x")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty c.format still gives a valid, empty tags object, so those rows also cover a
    // container that has tags but no timecode.
    auto info = ProbeReport(Report(c.streams, R"("duration": "5", "tags": {)" + c.format + "}"), "x.mov");
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->Timecode, c.want);
  }
}

// Times come out in UTC without a zone: 22:10 at +02:00 is 20:10, and 01:30 at +02:00 falls on the
// day before, at 23:30. Fractions are cut and not rounded, or 23:59:59.999999 would move to the
// next day. Text values are trimmed, and one that is blank after that counts as absent, so the
// next key is tried.
TEST(ProbeReport, ContainerTags) {
  const struct {
    const char* name;
    std::string tags, created, make, model;
  } cases[] = {
      {"offset converted to UTC", R"("creation_time": "2024-03-05T22:10:00+02:00")", "2024-03-05 20:10:00",
       "", ""},
      {"fraction dropped", R"("creation_time": "2024-03-05T23:59:59.999999Z")", "2024-03-05 23:59:59", "",
       ""},
      {"across midnight", R"("creation_time": "2024-03-05T01:30:00+02:00")", "2024-03-04 23:30:00", "", ""},
      {"not a time", R"("creation_time": "yesterday")", "", "", ""},
      {"make and model", R"("Make": " Sony ", "model": "FX6")", "", "Sony", "FX6"},
      {"apple keys", R"("com.apple.quicktime.make": "Apple", "com.apple.quicktime.model": "iPhone 15")", "",
       "Apple", "iPhone 15"},
      {"manufacturer", R"("manufacturer": "Canon")", "", "Canon", ""},
      {"blank values skipped", R"("make": "  ", "manufacturer": "Canon")", "", "Canon", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = ProbeReport(Report(kVideo, R"("duration": "1", "tags": {)" + c.tags + "}"), "x.mov");
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->CreatedAt, c.created);
    EXPECT_EQ(info->Make, c.make);
    EXPECT_EQ(info->Model, c.model);
  }
}

TEST(ProbeReport, DurationAndFailures) {
  // The container says "N/A", so the length has to come from the picture stream.
  const std::string video_with_duration = R"({"codec_type": "video", "duration": "12.5"})";
  auto info = ProbeReport(Report(video_with_duration, R"("duration": "N/A")"), "x.mov");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Duration, 12.5);

  // The messages carry the name passed to ProbeReport, except for broken JSON, where the parser's
  // own text comes through. In the negative row kVideo has no duration to fall back on, so -1
  // itself must be refused.
  const struct {
    const char* name;
    std::string report, want;
  } cases[] = {
      {"sound only", Report(R"({"codec_type": "audio", "channels": 2})"), "C0001.MP4 has no picture"},
      {"cover art only", Report(R"({"codec_type": "video", "disposition": {"attached_pic": 1}})"),
       "C0001.MP4 has no picture"},
      {"no duration anywhere", Report(R"({"codec_type": "video"})", R"("duration": "N/A")"),
       "C0001.MP4 has no readable duration"},
      {"negative duration", Report(kVideo, R"("duration": "-1")"), "C0001.MP4 has no readable duration"},
      {"not JSON", "{oops", "malformed JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ProbeReport(c.report, "C0001.MP4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

// The rules above, through the real ffprobe on clips made here.
class ProbeClips : public testing::Test {
 protected:
  // Takes the full route: ffprobe is started on the file and its output parsed, so a failure may
  // come from either step.
  Result<MediaInfo> ProbeFile(const std::filesystem::path& p) {
    return Probe(Context::Background(), testclips::TestTools(), p);
  }
  testclips::TempDir dir_{"probe"};
};

TEST_F(ProbeClips, PlainClip) {
  const auto clip = dir_ / "plain.mp4";
  // Only length and size are set; the 25 fps, the single sound channel and the h264 picture
  // expected below are what MakeClip produces by default.
  ASSERT_TRUE(MakeClip(clip, ClipOptions{.Seconds = 1, .Width = 160, .Height = 90}));
  auto info = ProbeFile(clip);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_TRUE(info->HasVideo);
  EXPECT_EQ(info->Codec, "h264");
  EXPECT_EQ(info->Width, 160);
  EXPECT_EQ(info->Height, 90);
  EXPECT_EQ(info->FrameRateNum, 25);
  EXPECT_EQ(info->FrameRateDen, 1);
  EXPECT_TRUE(info->HasAudio);
  EXPECT_EQ(info->AudioChannels, 1);
  // Sound and picture are stored in whole frames, so the file's length need not be exactly one
  // second.
  EXPECT_NEAR(info->Duration, 1.0, 0.1);
  EXPECT_EQ(info->Timecode, "");
  EXPECT_EQ(info->CreatedAt, "");
}

// The exact fraction must survive, not a rounded 29.97, and so must the semicolon that marks
// drop-frame timecode.
TEST_F(ProbeClips, NtscRateTimecodeAndTags) {
  const auto clip = dir_ / "A001C002.mov";
  ASSERT_TRUE(MakeClip(clip, ClipOptions{.Seconds = 0.5,
                                         .Rate = "30000/1001",
                                         .Sound = false,
                                         .Timecode = "01:02:03;04",
                                         .Metadata = {{"creation_time", "2024-03-05T22:10:00+02:00"}}}));
  auto info = ProbeFile(clip);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->FrameRateNum, 30000);
  EXPECT_EQ(info->FrameRateDen, 1001);
  EXPECT_EQ(info->Timecode, "01:02:03;04");
  EXPECT_EQ(info->CreatedAt, "2024-03-05 20:10:00");
  EXPECT_FALSE(info->HasAudio);
}

TEST_F(ProbeClips, TimecodeOnlyOnATimecodeTrack) {
  // NUT keeps the QuickTime timecode track as a data stream without copying its timecode onto
  // the picture stream, as some cameras' files do.
  const auto mov = dir_ / "tc.mov", nut = dir_ / "tc.nut";
  ASSERT_TRUE(MakeClip(mov, ClipOptions{.Seconds = 0.5, .Sound = false, .Timecode = "10:00:00:00"}));
  // "-map 0" with "-c copy" carries the timecode track over, while the empty "timecode=" removes
  // the tag from the picture stream. The value expected below can then come only from the data
  // stream.
  ASSERT_TRUE(testclips::Ffmpeg(
      {"-i", mov.string(), "-map", "0", "-c", "copy", "-metadata:s:v:0", "timecode=", nut.string()}));
  auto info = ProbeFile(nut);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Timecode, "10:00:00:00");
}

TEST_F(ProbeClips, SecondPictureStreamsTimecodeIsNotUsed) {
  const auto a = dir_ / "a.mkv", two = dir_ / "two.mkv";
  ASSERT_TRUE(MakeClip(a, ClipOptions{.Seconds = 0.5, .Sound = false}));
  // The same picture is mapped twice and the tag is set on the second copy alone, so the two
  // streams differ in nothing but the timecode.
  ASSERT_TRUE(testclips::Ffmpeg({"-i", a.string(), "-i", a.string(), "-map", "0:v", "-map", "1:v", "-c",
                                 "copy", "-metadata:s:v:1", "timecode=02:00:00:00", two.string()}));
  auto info = ProbeFile(two);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Timecode, "");
}

TEST_F(ProbeClips, MakeAndModel) {
  const auto clip = dir_ / "cam.mkv";
  ASSERT_TRUE(
      MakeClip(clip, ClipOptions{.Seconds = 0.5, .Metadata = {{"make", "Sony"}, {"model", "ILME-FX6"}}}));
  auto info = ProbeFile(clip);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Make, "Sony");  // Matroska stores the tags upper-cased
  EXPECT_EQ(info->Model, "ILME-FX6");
  EXPECT_TRUE(info->HasAudio);
}

// Two kinds of failure stay apart: files ffprobe cannot read, and files it reads well but in which
// it finds no picture. The song has cover art, which must not pass for one.
TEST_F(ProbeClips, BadInput) {
  const auto text = dir_ / "notes.txt", empty = dir_ / "empty.mov", mp3 = dir_ / "song.mp3",
             wav = dir_ / "voice.wav", dash = dir_ / "-dash.mov";
  std::ofstream(text) << "not a clip at all\n";
  // The braces matter: with parentheses this line would declare a new variable called empty
  // instead of creating the file.
  std::ofstream{empty};
  ASSERT_TRUE(testclips::MakeCoverArtMP3(mp3));
  ASSERT_TRUE(testclips::Ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", wav.string()}));
  const struct {
    std::filesystem::path file;
    std::string want;
  } cases[] = {
      {text, "could not read notes.txt as video"},
      {empty, "could not read empty.mov as video"},
      {dir_ / "missing.mov", "could not read missing.mov as video"},
      {mp3, "song.mp3 has no picture"},
      {wav, "voice.wav has no picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto r = ProbeFile(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // A relative name that looks like an option is still read as a file.
  ASSERT_TRUE(MakeClip(dash, ClipOptions{.Seconds = 0.5, .Sound = false}));
  // The name has to reach Probe with its leading dash, which a path joined to dir_ would hide. The
  // working folder belongs to the whole process, so it is put back before the result is checked.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  auto r = ProbeFile("-dash.mov");
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(r) << r.error().Message();
}

// The message shown to the user is the ordinary one about the file, yet IsCancellation must still
// recognise the error, so that callers can tell a stopped run from a bad clip.
TEST_F(ProbeClips, CancelledRunKeepsItsTextAndIdentity) {
  const auto clip = dir_ / "c.mp4";
  ASSERT_TRUE(MakeClip(clip, ClipOptions{.Seconds = 0.5}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto r = Probe(ctx, testclips::TestTools(), clip);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "could not read c.mp4 as video");
  EXPECT_TRUE(IsCancellation(r.error()));
}

}  // namespace
}  // namespace vornak
