/*
 * Runs accepted and refused names through LUTName, including both sides of the length limit at 120
 * and 121 characters.
 */
#include "core/render/lut_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vornak::render {
namespace {

TEST(LUTName, Cases) {
  // No byte of "ï" in UTF-8 is an ASCII letter, so that row fails in the character loop.
  const struct {
    std::string name;
    bool want;
  } cases[] = {
      {"look.cube", true},
      {"Film (warm) v2.CUBE", true},
      {"a.b.cube", true},
      {".cube", false},
      {"../look.cube", false},
      {"a..b.cube", false},
      {"dir/look.cube", false},
      {"look.3dl", false},
      {"lo:ok.cube", false},
      {"lo'ok.cube", false},
      {"naïve.cube", false},
      {std::string(120, 'a') + ".cube", true},
      {std::string(121, 'a') + ".cube", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LUTName(c.name), c.want);
  }
}

}  // namespace
}  // namespace vornak::render
