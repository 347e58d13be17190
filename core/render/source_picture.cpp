#include "core/render/source_picture.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/base/json.h"

namespace vornak::render {

namespace {

// ffmpeg's rounding when it fits a picture into a frame: a·b/c to the nearest whole number,
// halves away from zero.
int64_t Rescale(int64_t a, int64_t b, int64_t c) { return (a * b + c / 2) / c; }

}  // namespace

std::optional<SourcePicture> sourcePicture(std::string_view report) {
  auto parsed = ParseJSON(report);
  if (!parsed) return std::nullopt;
  const json* streams = Member(*parsed, "streams");
  if (!streams || !streams->is_array()) return std::nullopt;
  for (const json& st : *streams) {
    if (!st.is_object() || GetString(st, "codec_type") != "video") continue;
    // "[N:v]" takes the first picture stream, cover art or not; cover art is one still frame.
    const json* disposition = Member(st, "disposition");
    if (disposition && GetInt(*disposition, "attached_pic") == 1) return std::nullopt;
    SourcePicture pic;
    pic.width = GetInt(st, "width");
    pic.height = GetInt(st, "height");
    if (pic.width <= 0 || pic.height <= 0) return std::nullopt;
    // Every pixel format that can carry transparency names an "a" plane (yuva, rgba, gbrap, ya,
    // pal8…); formats that merely contain the letter (gray) are taken as transparent too.
    const std::string format = GetString(st, "pix_fmt");
    pic.opaque = !format.empty() && format.find('a') == std::string::npos;
    pic.pixelFormat = format;
    double rotation = 0;
    if (const json* side = Member(st, "side_data_list"); side && side->is_array())
      for (const json& d : *side)
        if (d.is_object() && Member(d, "rotation")) rotation = GetNumber(d, "rotation");
    // Older reports carry the turn as a tag only; ffmpeg then turns nothing, so the shape is not sure.
    if (const json* tags = Member(st, "tags");
        !Member(st, "side_data_list") && tags && tags->is_object() && GetString(*tags, "rotate", "0") != "0")
      return std::nullopt;
    const long quarter = std::lround(rotation / 90);
    if (std::fabs(rotation - double(quarter) * 90) > 1) return std::nullopt;
    if (quarter % 2 != 0) std::swap(pic.width, pic.height);
    return pic;
  }
  return std::nullopt;
}

bool fillsFrame(const SourcePicture& pic, int64_t w, int64_t h) {
  if (!pic.opaque || pic.width <= 0 || pic.height <= 0) return false;
  // force_original_aspect_ratio=decrease makes min(W, H·iw/ih) × min(H, W·ih/iw).
  return Rescale(h, pic.width, pic.height) >= w && Rescale(w, pic.height, pic.width) >= h;
}

bool isFilmPicture(const SourcePicture& pic, int64_t w, int64_t h) {
  return pic.pixelFormat == "yuv420p" && pic.width == w && pic.height == h;
}

}  // namespace vornak::render
