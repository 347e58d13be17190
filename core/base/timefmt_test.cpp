/*
 * Checks that RFC 3339 text survives parsing and writing, in UTC and in local time, and that
 * malformed text is refused. The local-time test changes the process-wide TZ variable and puts it
 * back before it ends.
 */
#include "core/base/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vornak {
namespace {

TEST(Time, RoundTrips) {
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"zero time", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"whole seconds", "2024-03-05T07:08:09Z", "2024-03-05T07:08:09Z"},
      {"trailing zeros dropped", "2024-03-05T07:08:09.120Z", "2024-03-05T07:08:09.12Z"},
      {"nanoseconds kept", "2024-03-05T07:08:09.123456789Z", "2024-03-05T07:08:09.123456789Z"},
      {"offset to UTC", "2024-03-05T01:00:00.5+02:00", "2024-03-04T23:00:00.5Z"},
      {"negative offset", "2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->RFC3339(), c.want);
  }
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_EQ(Time().RFC3339(), "0001-01-01T00:00:00Z");
}

// File times are written in the local zone with its offset; POSIX zone rules need no tz database.
TEST(Time, LocalWithOffset) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  std::string old = saved ? saved : "";
  // POSIX zone offsets count westward, so their sign is the reverse of RFC 3339's: "IST-05:30" is
  // written as +05:30 and "XST+03" as -03:00.
  const struct {
    const char* tz;
    std::string want;
  } cases[] = {
      {"IST-05:30", "2024-03-05T12:38:09.25+05:30"},
      {"XST+03", "2024-03-05T04:08:09.25-03:00"},
      {"UTC0", "2024-03-05T07:08:09.25Z"},
  };
  auto t = ParseRFC3339("2024-03-05T07:08:09.25Z");
  ASSERT_TRUE(t.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    // localtime_r need not look at TZ again by itself, so each change has to be followed by tzset.
    tzset();
    EXPECT_EQ(t->RFC3339Local(), c.want);
    // Reading the local text back must give the same moment, since equality compares the UTC point
    // and not the zone.
    EXPECT_EQ(ParseRFC3339(c.want), t);
  }
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(Time().RFC3339Local(), "0001-01-01T00:00:00Z");
}

TEST(Time, RejectsMalformed) {
  for (const char* bad : {"", "2024-03-05", "2024-03-05T07:08:09", "2024-02-30T00:00:00Z",
                          "2024-03-05T07:08:09.Z", "2024-03-05T25:00:00Z", "2024-03-05T07:08:09Zjunk"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRFC3339(bad).has_value());
  }
}

}  // namespace
}  // namespace vornak
