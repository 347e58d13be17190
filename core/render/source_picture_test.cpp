/*
 * Covers the route from an ffprobe report to the choice of how a source's picture enters the film:
 * the report is read into a shape, and that shape is then tested for filling a frame and for
 * already being the film's picture. The tests walk tables of cases, so a new rule usually needs
 * one more row. The last test also hands a parsed report to the film check, which works only if
 * the reader keeps the pixel format's name.
 */
#include "core/render/source_picture.h"

#include <gtest/gtest.h>

#include <string>

namespace vornak::render {
namespace {

// `streams` is the inside of the array: one JSON object, or several that the caller has already
// joined with commas.
std::string Report(const std::string& streams) {
  return R"({"streams": [)" + streams + R"(], "format": {}})";
}

TEST(SourcePicture, ShapeAndTransparencyFromTheReport) {
  // Put ahead of the video in the camera clip, this stream shows that the reader skips other kinds
  // rather than taking streams[0]. On its own it lets the loop run out, which gives no picture.
  const std::string audio = R"({"codec_type": "audio", "channels": 2})";
  const struct {
    const char* name;
    std::string report;
    // The expected pictures leave pixelFormat empty, as the loop below compares only size and
    // opacity. For the turns, -90 / 90 gives -1, an odd quarter, so the sides swap; 180 gives 2
    // and they stay. 30 rounds to quarter 0 but lies 30 degrees off it, beyond the 1 degree
    // allowed.
    std::optional<SourcePicture> want;
  } cases[] = {
      {"camera clip", Report(audio + R"(, {"codec_type": "video", "width": 1920, "height": 1080,
                                          "pix_fmt": "yuv422p10le"})"),
       SourcePicture{1920, 1080, true}},
      {"transparent",
       Report(R"({"codec_type": "video", "width": 64, "height": 48, "pix_fmt": "yuva444p12le"})"),
       SourcePicture{64, 48, false}},
      {"palette", Report(R"({"codec_type": "video", "width": 64, "height": 48, "pix_fmt": "pal8"})"),
       SourcePicture{64, 48, false}},
      {"format unknown", Report(R"({"codec_type": "video", "width": 64, "height": 48})"),
       SourcePicture{64, 48, false}},
      {"quarter turn", Report(R"({"codec_type": "video", "width": 1920, "height": 1080, "pix_fmt": "yuv420p",
                                   "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]})"),
       SourcePicture{1080, 1920, true}},
      {"half turn", Report(R"({"codec_type": "video", "width": 1920, "height": 1080, "pix_fmt": "yuv420p",
                                "side_data_list": [{"rotation": 180}]})"),
       SourcePicture{1920, 1080, true}},
      {"slanted", Report(R"({"codec_type": "video", "width": 1920, "height": 1080, "pix_fmt": "yuv420p",
                              "side_data_list": [{"rotation": 30}]})"),
       std::nullopt},
      {"turned by a tag only", Report(R"({"codec_type": "video", "width": 1920, "height": 1080,
                                           "pix_fmt": "yuv420p", "tags": {"rotate": "90"}})"),
       std::nullopt},
      {"cover art first",
       Report(R"({"codec_type": "video", "width": 600, "height": 600, "pix_fmt": "yuvj420p",
                                      "disposition": {"attached_pic": 1}})"),
       std::nullopt},
      {"no picture", Report(audio), std::nullopt},
      {"not JSON", "ffprobe: error", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = sourcePicture(c.report);
    // A mismatch ends the whole test here, so the lines below never dereference an empty result;
    // when both sides are empty the case is done.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->width, c.want->width);
    EXPECT_EQ(got->height, c.want->height);
    EXPECT_EQ(got->opaque, c.want->opaque);
  }
}

// The fit rounds to the nearest pixel: a picture whose proportions are a hair off the frame's
// still fills it, one a row short leaves a border.
TEST(FillsFrame, OnlyOpaquePicturesThatFitWithoutABorder) {
  // For 3841×2160 in 1920×1080 the fitted sides come to 1921 and 1080 (1079.7 rounded), so both
  // reach the frame. 1280×719 in 1280×720 reaches the width, but its height stays at 719.
  const struct {
    const char* name;
    SourcePicture pic;
    int64_t w, h;
    bool want;
  } cases[] = {
      {"same size", {1920, 1080, true}, 1920, 1080, true},
      {"scaled down", {3840, 2160, true}, 1280, 720, true},
      {"transparent", {1920, 1080, false}, 1920, 1080, false},
      {"4:3 in 16:9", {1440, 1080, true}, 1920, 1080, false},
      {"2.39:1 in 16:9", {2048, 858, true}, 1920, 1080, false},
      {"portrait", {1080, 1920, true}, 1920, 1080, false},
      {"rounds to the frame", {3841, 2160, true}, 1920, 1080, true},
      {"a row short", {1280, 719, true}, 1280, 720, false},
      {"no size", {0, 0, true}, 1280, 720, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fillsFrame(c.pic, c.w, c.h), c.want) << c.name;
}

TEST(IsFilmPicture, OnlyPlain420OfTheFilmsSize) {
  // The film is 1280×720 in each case. 1920×1080 has the same proportions and still fails, because
  // the sizes must be equal, not merely scalable.
  const struct {
    const char* format;
    int64_t width, height;
    bool want;
  } cases[] = {
      {"yuv420p", 1280, 720, true},  {"yuvj420p", 1280, 720, false}, {"yuv420p10le", 1280, 720, false},
      {"yuv422p", 1280, 720, false}, {"yuv420p", 1920, 1080, false}, {"yuv420p", 720, 1280, false},
  };
  for (const auto& c : cases) {
    const SourcePicture pic{c.width, c.height, true, c.format};
    EXPECT_EQ(isFilmPicture(pic, 1280, 720), c.want) << c.format << " " << c.width << "x" << c.height;
  }
  // The report gives the format.
  auto pic = sourcePicture(R"({"streams": [{"codec_type": "video", "width": 1280, "height": 720,
                                             "pix_fmt": "yuv420p"}]})");
  ASSERT_TRUE(pic);
  EXPECT_TRUE(isFilmPicture(*pic, 1280, 720));
}

}  // namespace
}  // namespace vornak::render
