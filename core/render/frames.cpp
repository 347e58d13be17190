/*
 * Converts seconds to whole frames and back, and writes, limits or parses the numbers around them.
 * NaN is caught in each function that takes a double, so it never reaches a filter argument from
 * here.
 */
#include "core/render/frames.h"

#include <charconv>
#include <cmath>

#include "core/base/text.h"

namespace vornak::render {

std::string Rate::Text() const { return Sprintf("%lld/%lld", (long long)num, (long long)den); }
std::string Rate::TimeBase() const { return Sprintf("%lld/%lld", (long long)den, (long long)num); }

int64_t Rate::Frames(double seconds) const {
  double f = seconds * double(num) / double(den);
  // Far beyond any film; keeps llround defined for absurd model values.
  constexpr double kLimit = 1e15;
  // Must be tested by itself: NaN fails both limit comparisons below and would reach llround,
  // which has no defined result for it.
  if (std::isnan(f)) return 0;
  if (f > kLimit) return int64_t(kLimit);
  if (f < -kLimit) return -int64_t(kLimit);
  return std::llround(f);
}

double Rate::Seconds(int64_t frames) const { return double(frames) * double(den) / double(num); }

}  // namespace vornak::render

namespace vornak {

std::string fsec(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // also catches NaN
  if (seconds > 1e12) seconds = 1e12;
  return Sprintf("%.6f", seconds);
}

std::string fsecSigned(double v) {
  if (std::isnan(v)) v = 0;
  return Sprintf("%.4f", v);  // printf keeps the sign of negative zero
}

double clampF(double v, double lo, double hi) {
  // NaN compares false with everything, so without isnan it would be returned unchanged.
  if (std::isnan(v) || v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

int64_t trackNo(std::string_view id) {
  size_t i = 0;
  while (i < id.size() && (id[i] == 'V' || id[i] == 'A')) ++i;
  std::string_view digits = id.substr(i);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Checking end refuses trailing text ("2b"), and ec refuses numbers too large for 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return n;
}

}  // namespace vornak
