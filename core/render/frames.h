// Frame arithmetic and the number writers every render filter argument goes through. Pure
// functions; any thread.
//
// Positions and lengths in a render plan are whole frames of the output rate; seconds appear only
// at the edges (the model's times, ffmpeg's arguments), so that rounding happens in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vornak::render {

// An output frame rate num/den frames per second; written in filter arguments as "num/den".
struct Rate {
  int64_t num = 25, den = 1;
  std::string Text() const;
  // The time base of one frame, "den/num".
  std::string TimeBase() const;
  // round(t × num / den), halves away from zero; huge or non-finite times saturate instead of
  // overflowing.
  int64_t Frames(double seconds) const;
  // f × den / num.
  double Seconds(int64_t frames) const;
  friend bool operator==(const Rate&, const Rate&) = default;
};

}  // namespace vornak::render

namespace vornak {

// Seconds as ffmpeg reads them: negative values become 0, then fixed-point with 6 decimals
// (2.5 → "2.500000").
std::string fsec(double seconds);
// Fixed-point with 4 decimals and its sign (−0.25 → "-0.2500"; negative zero keeps its sign).
std::string fsecSigned(double v);
// v limited to [lo, hi]; a value that is not a number counts as lo.
double clampF(double v, double lo, double hi);
// A track id without its leading "V" and "A" letters, read as an integer; 0 when that is not a
// number ("V2" → 2, "A10" → 10, "Vx" → 0).
int64_t trackNo(std::string_view id);

}  // namespace vornak
