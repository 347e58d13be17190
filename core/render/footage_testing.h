// Test-only footage whose every frame says which clip and frame it is (library
// vornak_render_testing): 18 horizontal bands spanning the whole width — a white and a black
// reference, then 16 bits (frame index in bits 0–11, clip id in bits 12–15) as white or black.
// The pattern survives H.264, scaling and fades: a band's level between the references says how
// much of a one and a zero it holds, so dissolves, wipes and fades can be measured per frame.
// Each clip may carry a tone of its own, so the sound can be located too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vornak::render::testing {

inline constexpr int kBands = 18;

struct IndexedClip {
  int frames = 50;
  std::string rate = "25";
  int width = 192, height = 144;
  int clip = 1;       // 0–15
  double toneHz = 0;  // 0: no sound
  int gop = 10;       // key frame interval: seeks land between key frames
};

// An H.264 .mov with PCM sound.
Status MakeIndexedClip(const std::filesystem::path& out, const IndexedClip& opts);
// A PNG showing frame 0 of the clip id.
Status MakeIndexedStill(const std::filesystem::path& out, int clip, int width, int height);

// A decoded film: luma planes (full range) and the left channel at 48 kHz.
struct Film {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<float> sound;
};
Result<Film> DecodeFilm(const std::filesystem::path& film);

// One frame's bands read over columns [x0, x1) (of the picture area rows [y0, y1)).
struct Bands {
  double white = 0, black = 0;
  double bits[16] = {};  // 0 = a zero, 1 = a one, between for a mix

  // References' distance relative to an untouched frame's: the fade factor.
  double Contrast() const;
  // The 16-bit value when every bit is clearly 0 or 1.
  std::optional<int> Value() const;
};
Bands ReadBands(const Film& film, size_t frame, int x0, int x1, int y0 = 0, int y1 = -1);

inline int ClipOf(int value) { return value >> 12; }
inline int IndexOf(int value) { return value & 0xfff; }
inline int ValueOf(int clip, int index) { return (clip << 12) | index; }

// Weight w of `b` in a blend (1 − w)·a + w·b that best explains the bands; nothing when a bit
// both values agree on is not what they say.
std::optional<double> BlendWeight(const Bands& bands, int a, int b);

// The amplitude of a tone in sound[from, from + count): Goertzel over integer cycles.
double ToneLevel(const std::vector<float>& sound, size_t from, size_t count, double hz);

}  // namespace vornak::render::testing
