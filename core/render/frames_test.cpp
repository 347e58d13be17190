/*
 * Checks the number writers, the clamp, track numbers and frame rounding against fixed inputs and
 * results, with NaN, infinity, negative zero and huge values among them.
 */
#include "core/render/frames.h"

#include <gtest/gtest.h>

#include <limits>

namespace vornak {
namespace {

TEST(Fsec, Cases) {
  const struct {
    const char* name;
    double in;
    std::string want;
  } cases[] = {
      {"fixed six decimals", 2.5, "2.500000"},
      {"negative becomes zero", -0.25, "0.000000"},
      {"not a number becomes zero", std::numeric_limits<double>::quiet_NaN(), "0.000000"},
      {"rounds to microseconds", 1.0 / 3, "0.333333"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, as all rows share one EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fsec(c.in), c.want);
  }
}

TEST(FsecSigned, Cases) {
  EXPECT_EQ(fsecSigned(-0.25), "-0.2500");
  EXPECT_EQ(fsecSigned(0.6), "0.6000");
  // Compared as text because -0.0 == 0.0 as numbers, which would hide a lost sign.
  EXPECT_EQ(fsecSigned(-0.0), "-0.0000");
  EXPECT_EQ(fsecSigned(-60), "-60.0000");
}

TEST(ClampF, Cases) {
  EXPECT_EQ(clampF(5, -3, 3), 3);
  EXPECT_EQ(clampF(-80, -60, 12), -60);
  EXPECT_EQ(clampF(0.5, 0, 2), 0.5);
  EXPECT_EQ(clampF(std::numeric_limits<double>::quiet_NaN(), -1, 1), -1);
  EXPECT_EQ(clampF(std::numeric_limits<double>::infinity(), -1, 1), 1);
}

TEST(TrackNo, Cases) {
  const struct {
    // "V2b" gives 0 although it starts with a digit after the letter; "12" shows that no letter is
    // needed.
    std::string id;
    int64_t want;
  } cases[] = {{"V1", 1}, {"A10", 10}, {"V", 0}, {"Vx", 0}, {"V2b", 0}, {"", 0}, {"12", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(trackNo(c.id), c.want);
  }
}

TEST(RateFrames, RoundsHalvesAwayAndSaturates) {
  render::Rate r{25, 1};
  EXPECT_EQ(r.Frames(1.5), 38);  // 37.5
  EXPECT_EQ(r.Frames(3.5), 88);  // 87.5
  // -0.02 × 25 is -0.5, which goes away from zero to -1.
  EXPECT_EQ(r.Frames(-0.02), -1);
  render::Rate ntsc{30000, 1001};
  // Seven frame lengths of 1001/30000 s must come back as 7 even if the product is slightly off in
  // binary.
  EXPECT_EQ(ntsc.Frames(1001.0 / 30000 * 7), 7);
  EXPECT_EQ(ntsc.Text(), "30000/1001");
  EXPECT_EQ(ntsc.TimeBase(), "1001/30000");
  EXPECT_GT(r.Frames(1e300), 0);  // no overflow
  EXPECT_EQ(r.Frames(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace vornak
