/*
 * Checks that the getters fall back on a wrong-typed field, that key order survives writing, and
 * that malformed input is refused while bad bytes in text are replaced.
 */
#include "core/base/json.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(JSON, LenientGettersFallBack) {
  auto j = ParseJSON(R"({"s":"x","i":3,"f":3.0,"frac":2.5,"b":true,"n":null,"wrong":"7",
                        "t":"2024-01-01T00:00:00Z"})");
  ASSERT_TRUE(j);
  EXPECT_EQ(GetString(*j, "s"), "x");
  EXPECT_EQ(GetString(*j, "i"), "");
  EXPECT_EQ(GetInt(*j, "i"), 3);
  EXPECT_EQ(GetInt(*j, "f"), 3);
  // 2.5 is not whole, so the fallback comes back instead of a rounded 2.
  EXPECT_EQ(GetInt(*j, "frac", -1), -1);
  EXPECT_EQ(GetInt(*j, "wrong"), 0);
  EXPECT_TRUE(GetBool(*j, "b"));
  EXPECT_FALSE(GetBool(*j, "n"));
  EXPECT_EQ(GetTime(*j, "t").RFC3339(), "2024-01-01T00:00:00Z");
  EXPECT_TRUE(GetTime(*j, "s").IsZero());
  // Member gives nullptr for anything but an object, so an array acts like a missing key.
  EXPECT_EQ(GetString(json::array(), "s"), "");
}

TEST(JSON, KeepsKeyOrderAndRefusesBadInput) {
  json o;
  o["zeta"] = 1;
  o["alpha"] = 2;
  EXPECT_EQ(*DumpJSON(o), R"({"zeta":1,"alpha":2})");
  EXPECT_FALSE(ParseJSON("{\"a\":"));
  // Bad bytes become U+FFFD, and everything around them stays.
  json bad = {{"name", std::string("A001\xff\xfe.MOV")}, {"ok", "C0001"}};
  EXPECT_EQ(*DumpJSON(bad), "{\"name\":\"A001\uFFFD\uFFFD.MOV\",\"ok\":\"C0001\"}");
}

}  // namespace
}  // namespace vornak
