#include "core/timeline/numbers.h"

#include <gtest/gtest.h>

namespace vornak::timeline {
namespace {

TEST(Numbers, Decimal) {
  const struct {
    const char* in;
    std::optional<double> want;
  } cases[] = {
      {"25", 25},
      {"-1", -1},
      {"+2.5", 2.5},
      {"1e3", 1000},
      {".5", 0.5},
      {"29.97", 29.97},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"nan", std::nullopt},
      {"Infinity", std::nullopt},
      {"1e400", std::nullopt},
      {"0x10", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+-5", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseDecimal(c.in), c.want);
  }
}

TEST(Numbers, Integer) {
  EXPECT_EQ(parseInteger("1"), 1);
  EXPECT_EQ(parseInteger("-1"), -1);
  EXPECT_EQ(parseInteger("+2"), 2);
  for (const char* bad : {"", "1.0", "x", "inf", " 1", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parseInteger(bad), std::nullopt);
  }
}

TEST(Numbers, Rational) {
  const struct {
    const char* in;
    double want;
  } cases[] = {
      {"1001/30000s", 1001.0 / 30000},
      {"3600s", 3600},
      {"0s", 0},
      {"", 0},
      {" 5/2s ", 2.5},
      {"-10/4s", -2.5},
      {"5", 5},
      {"/5", 0},             // a leading slash is not a fraction
      {"5/0s", 0},           // zero denominator
      {"5/x", 0},            // denominator not a number
      {"x/5", 0},            // numerator not a number
      {"1/2/3", 0},          // the denominator "2/3" is not a number
      {"10ss", 0},           // only one trailing s is removed
      {"infs", 0},           // not finite
      {"inf/1s", 0},         //
      {"1/nans", 0},         //
      {"1e308/1e-308s", 0},  // the quotient overflows
      {"1e999s", 0},         // out of range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseRational(c.in), c.want);
  }
}

}  // namespace
}  // namespace vornak::timeline
