// Wall-clock times as the files and the service write them: RFC 3339 with fractional seconds
// (trailing zeros dropped), and a zero time written "0001-01-01T00:00:00Z".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vornak {

class Time {
 public:
  using Point = std::chrono::sys_time<std::chrono::nanoseconds>;
  Time() = default;  // the zero time
  explicit Time(Point p) : point_(p) {}
  static Time Now();
  static Time FromUnixSeconds(int64_t s) { return Time(Point(std::chrono::seconds(s))); }

  bool IsZero() const { return !point_; }
  Point point() const { return point_.value_or(Point{}); }
  int64_t UnixSeconds() const;

  // "2006-01-02T15:04:05.123Z" in UTC; "0001-01-01T00:00:00Z" when zero.
  std::string RFC3339() const;
  // The same in the local time zone with its offset ("2006-01-02T17:04:05.123+02:00"; "Z" when
  // the offset is zero), as file times are written.
  std::string RFC3339Local() const;

  friend bool operator==(const Time&, const Time&) = default;
  friend auto operator<=>(const Time& a, const Time& b) { return a.point() <=> b.point(); }

 private:
  std::optional<Point> point_;
};

// Reads RFC 3339 text with an optional fraction and a "Z" or ±hh:mm offset. The zero time's text
// gives the zero Time. Anything else gives nullopt.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace vornak
