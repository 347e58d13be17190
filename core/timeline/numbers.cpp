#include "core/timeline/numbers.h"

#include <charconv>
#include <cmath>

#include "core/base/text.h"

namespace vornak::timeline {

namespace {
// from_chars takes no leading "+"; editors' files do not write one, but a number with it is still
// a number.
std::string_view dropPlus(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  return s;
}
}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  std::string_view s = dropPlus(text);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  std::string_view s = dropPlus(text);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

double parseRational(std::string_view text) {
  std::string trimmed = TrimSpace(text);
  std::string_view s = trimmed;
  if (!s.empty() && s.back() == 's') s.remove_suffix(1);
  if (s.empty()) return 0;
  size_t slash = s.find('/');
  if (slash == std::string_view::npos || slash == 0) return parseDecimal(s).value_or(0);
  double num = parseDecimal(s.substr(0, slash)).value_or(0);
  double den = parseDecimal(s.substr(slash + 1)).value_or(0);
  if (den == 0) return 0;
  double v = num / den;
  // A huge numerator over a tiny denominator overflows: no time at all rather than infinity.
  return std::isfinite(v) ? v : 0;
}

}  // namespace vornak::timeline
