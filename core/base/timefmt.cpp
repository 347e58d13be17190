/*
 * Converts between moments counted in nanoseconds and RFC 3339 text. Both writers end in Format,
 * which takes a moment already shifted into the zone and only appends the offset; the parser
 * subtracts the offset again, so a Time holds UTC whatever zone its text used. The zero time is
 * matched as fixed text before any of this, because a 64-bit nanosecond count cannot reach back to
 * year 1.
 */
#include "core/base/timefmt.h"

#include <ctime>

#include "core/base/text.h"

namespace vornak {

namespace {
constexpr std::string_view kZero = "0001-01-01T00:00:00Z";

// Reads exactly n decimal digits at pos, with no sign or blank allowed. The length is checked
// first, so a position past the end just fails; after a failure out may hold a partial number.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

Time Time::Now() {
  return Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

int64_t Time::UnixSeconds() const {
  return std::chrono::floor<std::chrono::seconds>(point()).time_since_epoch().count();
}

namespace {
// Date, time, trimmed fraction and offset of a moment already shifted into the wanted zone.
std::string Format(Time::Point local, int offset_seconds) {
  using namespace std::chrono;
  // floor, unlike a plain cast, rounds down before 1970 too, which keeps the time of day from
  // going negative.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<nanoseconds>(local - day)};
  std::string out =
      Sprintf("%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
              int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
  auto ns = hms.subseconds().count();
  if (ns != 0) {
    // Padding to nine digits before trimming keeps the leading zeros: 5000000 ns becomes
    // "005000000", then ".005".
    std::string frac = Sprintf("%09lld", static_cast<long long>(ns));
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_seconds == 0) return out + "Z";
  int off = offset_seconds / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + Sprintf("%c%02d:%02d", sign, off / 60, off % 60);
}
}  // namespace

std::string Time::RFC3339() const {
  if (IsZero()) return std::string(kZero);
  return Format(*point_, 0);
}

std::string Time::RFC3339Local() const {
  if (IsZero()) return std::string(kZero);
  std::time_t secs = std::time_t(UnixSeconds());
  std::tm tm{};
  // Only the offset in force at this moment, daylight time included, is taken from the C library;
  // if the lookup fails, the UTC text is given.
  if (!localtime_r(&secs, &tm)) return RFC3339();
  int offset = int(tm.tm_gmtoff);
  return Format(*point_ + std::chrono::seconds(offset), offset);
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  if (s == kZero) return Time();
  int y, mo, d, h, mi, sec;
  // The length test comes before the direct reads of s[4] to s[16] and must stay ahead of them. 20
  // is the 19 characters up to the seconds plus at least a "Z".
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, sec))
    return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped. Shorter fractions are scaled up below: ".5"
      // gives 5, then 500000000.
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0'), ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int offset_min = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om))
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  // ok() refuses days such as February 30. A second of 60, a leap second, is accepted and rolls
  // into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  Time::Point p =
      sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos) - minutes(offset_min);
  return Time(p);
}

}  // namespace vornak
