// What a source's decoded picture is to the filters, read from ffprobe's report: its size after
// the rotation ffmpeg applies while decoding, and whether it can carry transparency. A render
// lays a picture that is opaque and fills the frame straight into the film, without composing
// it over black (which for such a picture gives the same pixels at a far higher cost).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornak::render {

struct SourcePicture {
  int64_t width = 0, height = 0;  // as the filters receive it, rotation applied
  bool opaque = false;            // its pixel format has no transparency
  std::string pixelFormat;        // ffmpeg's name: "yuv420p"
};

// The first picture stream of an ffprobe JSON report (-show_streams), or nothing when the
// report has none, is not JSON, or shows a picture whose decoded shape cannot be told for sure
// (cover art, a rotation other than quarter turns).
std::optional<SourcePicture> sourcePicture(std::string_view report);

// Whether the picture, fitted into a w×h frame keeping its proportions (the scale every clip's
// chain makes), covers the frame with no border and no transparency.
bool fillsFrame(const SourcePicture& pic, int64_t w, int64_t h);

// Whether the picture already is a w×h 4:2:0 film's picture: that size and plain 8-bit 4:2:0
// (limited range), so fitting it into the frame would give back the same pixels.
bool isFilmPicture(const SourcePicture& pic, int64_t w, int64_t h);

}  // namespace vornak::render
