/*
 * Makes test clips and stills through ffmpeg, decodes a finished film back to raw samples and
 * measures what it shows and sounds like. A picture goes from MakeIndexedClip or MakeIndexedStill
 * through the render under test to DecodeFilm; ReadBands then averages one frame's bands, and
 * Value or BlendWeight turns those averages into a number or a mix. ToneLevel works on the decoded
 * sound directly. Pattern and ReadBands share one layout (band 0 white, band 1 black, bit i in
 * band i + 2), so they must change together.
 */
#include "core/render/footage_testing.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/base/text.h"
#include "core/media/testclips.h"

namespace vornak::render::testing {

namespace fs = std::filesystem;

namespace {

// Band b of 18 over the height; bit (b − 2) of V = N + 4096·clip in bands 2–17.
std::string Pattern(int clip, const char* frameVar) {
  // Clip 3, frame 5 gives V = 12288 + 5: bits 0, 2, 12 and 13 are set, so bands 2, 4, 14 and 15
  // are white. A frame index of 4096 or more would carry into the clip bits. The single quotes
  // keep the expression's commas from ending the filter.
  return Sprintf(
      "geq=lum='if(lt(floor(Y*%d/H),1),235,if(lt(floor(Y*%d/H),2),16,"
      "if(bitand(floor((%s+%d)/pow(2,floor(Y*%d/H)-2)),1),235,16)))':cb=128:cr=128",
      kBands, kBands, frameVar, clip * 4096, kBands);
}

Result<std::string> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Fail("cannot read " + p.string());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

Status MakeIndexedClip(const fs::path& out, const IndexedClip& o) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   Sprintf("color=c=black:s=%dx%d:r=%s,format=yuv420p,%s", o.width, o.height,
                                           o.rate.c_str(), Pattern(o.clip, "N").c_str())};
  if (o.toneHz > 0) args.insert(args.end(), {"-f", "lavfi", "-i", Sprintf("sine=f=%g:r=48000", o.toneHz)});
  args.insert(args.end(), {"-frames:v", std::to_string(o.frames), "-c:v", "libx264", "-preset", "ultrafast",
                           "-crf", "12", "-g", std::to_string(o.gop), "-pix_fmt", "yuv420p"});
  if (o.toneHz > 0) {
    // Sound exactly as long as the picture.
    const auto slash = o.rate.find('/');
    // std::stod stops at the slash and would read "30000/1001" as 30000, so the two halves are
    // parsed apart.
    const double fps = slash == std::string::npos
                           ? std::stod(o.rate)
                           : std::stod(o.rate.substr(0, slash)) / std::stod(o.rate.substr(slash + 1));
    // 50 frames at 25 fps give 96000 samples; a length that is no whole number of samples is
    // rounded.
    args.insert(args.end(),
                {"-c:a", "pcm_s16le", "-af",
                 Sprintf("atrim=end_sample=%lld", (long long)std::llround(o.frames * 48000.0 / fps))});
  }
  args.push_back(out.string());
  return testclips::Ffmpeg(args);
}

// Passing "0" in place of geq's N leaves bits 0–11 clear, so only the clip id shows.
Status MakeIndexedStill(const fs::path& out, int clip, int width, int height) {
  return testclips::Ffmpeg(
      {"-f", "lavfi", "-i",
       Sprintf("color=c=black:s=%dx%d:r=1,format=yuv420p,%s", width, height, Pattern(clip, "0").c_str()),
       "-frames:v", "1", out.string()});
}

Result<Film> DecodeFilm(const fs::path& film) {
  const fs::path dir = film.parent_path() / (film.filename().string() + ".decoded");
  fs::create_directories(dir);
  // The destructor removes the folder on each return path, the failures included.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{dir};
  Film f;
  {
    // The size first, from a one-frame decode to PGM.
    if (auto r = testclips::Ffmpeg({"-i", film.string(), "-frames:v", "1", (dir / "first.pgm").string()});
        !r) {
      // A sound-only film has no picture.
      f.width = f.height = 0;
    } else {
      auto pgm = ReadAll(dir / "first.pgm");
      if (!pgm) return Fail(pgm.error());
      // A blank in the format matches any whitespace, so the header's line breaks don't matter.
      if (std::sscanf(pgm->c_str(), "P5 %d %d", &f.width, &f.height) != 2) return Fail("unreadable PGM");
    }
  }
  if (f.width > 0) {
    if (auto r = testclips::Ffmpeg({"-i", film.string(), "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "gray",
                                    (dir / "picture.gray").string()});
        !r)
      return Fail(r.error());
    auto raw = ReadAll(dir / "picture.gray");
    if (!raw) return Fail(raw.error());
    // Raw gray is one byte per pixel without headers: 192 × 144 gives 27648 bytes a frame. The
    // loop drops an incomplete last frame.
    const size_t size = size_t(f.width) * size_t(f.height);
    for (size_t at = 0; at + size <= raw->size(); at += size)
      f.frames.emplace_back(raw->begin() + long(at), raw->begin() + long(at + size));
  }
  // A failure here is not an error: a film without sound just leaves f.sound empty.
  if (auto r = testclips::Ffmpeg({"-i", film.string(), "-map", "0:a", "-af", "pan=mono|c0=c0", "-ar", "48000",
                                  "-f", "f32le", (dir / "sound.f32").string()});
      r) {
    auto raw = ReadAll(dir / "sound.f32");
    if (!raw) return Fail(raw.error());
    f.sound.resize(raw->size() / sizeof(float));
    std::memcpy(f.sound.data(), raw->data(), f.sound.size() * sizeof(float));
  }
  return f;
}

// Decoded to full range, the references of an untouched frame are 255 apart.
double Bands::Contrast() const { return (white - black) / 255.0; }

std::optional<int> Bands::Value() const {
  // Below about 24 % contrast (60 of 255) the bits are too close to the references to be told
  // apart.
  if (white - black < 60) return std::nullopt;
  int v = 0;
  for (int b = 0; b < 16; ++b) {
    if (bits[b] > 0.75)
      v |= 1 << b;
    else if (bits[b] >= 0.25)
      return std::nullopt;
  }
  return v;
}

// The column range must not be empty, or the average divides by zero; a frame past the end throws
// from at().
Bands ReadBands(const Film& film, size_t frame, int x0, int x1, int y0, int y1) {
  if (y1 < 0) y1 = film.height;
  const std::vector<uint8_t>& px = film.frames.at(frame);
  const double bandH = double(y1 - y0) / kBands;
  // Only the middle half of a band is averaged, away from edges blurred by scaling or compression:
  // at height 144 a band has 8 rows and band 0 reads rows 2 to 6.
  const int half = std::max(0, int(bandH / 4));
  auto level = [&](int band) {
    const int yc = y0 + int((band + 0.5) * bandH);
    double sum = 0;
    int n = 0;
    for (int y = yc - half; y <= yc + half; ++y)
      for (int x = x0; x < x1; ++x, ++n) sum += px[size_t(y) * size_t(film.width) + size_t(x)];
    return sum / n;
  };
  Bands b;
  b.white = level(0);
  b.black = level(1);
  // At least 1, so that a fully faded frame does not divide by zero.
  const double span = std::max(1.0, b.white - b.black);
  for (int i = 0; i < 16; ++i) b.bits[i] = (level(i + 2) - b.black) / span;
  return b;
}

std::optional<double> BlendWeight(const Bands& bands, int a, int b) {
  double sum = 0;
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    const int ba = (a >> i) & 1, bb = (b >> i) & 1;
    if (ba == bb) {
      if (std::fabs(bands.bits[i] - ba) > 0.2) return std::nullopt;
      continue;
    }
    // Each differing bit gives its own estimate of w. With a = 4096 and b = 8192, levels of 0.7 in
    // bit 12 and 0.3 in bit 13 both say 0.3.
    sum += bb ? bands.bits[i] : 1 - bands.bits[i];
    ++n;
  }
  // Equal values have no differing bit, so no weight can be told.
  if (n == 0) return std::nullopt;
  return sum / n;
}

// Count must be above zero and span whole cycles, at 1000 Hz a multiple of 48 samples. Sound that
// ends early reads quieter, since the sum is still divided by the full count.
double ToneLevel(const std::vector<float>& sound, size_t from, size_t count, double hz) {
  const double w = 2 * M_PI * hz / 48000.0;
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + count && i < sound.size(); ++i) {
    const double s0 = sound[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  // A sine of amplitude A sums to a magnitude of A · count / 2, hence the factor 2; max() catches
  // a power rounded just below zero.
  return 2 * std::sqrt(std::max(0.0, power)) / double(count);
}

}  // namespace vornak::render::testing
