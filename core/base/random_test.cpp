#include "core/base/random.h"

#include <gtest/gtest.h>

#include <set>

namespace vornak {
namespace {

TEST(Random, LengthsAndAlphabet) {
  EXPECT_EQ(NewRecordID().size(), 12u);
  EXPECT_EQ(NewPageToken().size(), 32u);
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = NewRecordID();
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Random, Base64Forms) {
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64URL("\xfb\xff"), "-_8");
}

}  // namespace
}  // namespace vornak
