/*
 * Checks the random ids and tokens by length, alphabet and uniqueness, since their values can't be
 * predicted, and the encoder and comparison by fixed examples.
 */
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
  // The bits 111110 111111 1111(00) are indexes 62, 63 and 60, so this covers both URL-safe
  // characters and a missing pad.
  EXPECT_EQ(Base64URL("\xfb\xff"), "-_8");
}

TEST(Random, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("state-abc", "state-abc"));
  EXPECT_FALSE(ConstantTimeEqual("state-abc", "state-abd"));
  EXPECT_FALSE(ConstantTimeEqual("state-abc", "state-ab"));
  // Explicit lengths keep the bytes after the NUL, where the two differ.
  EXPECT_FALSE(ConstantTimeEqual(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  EXPECT_EQ(RandomBytes(2).size(), 2u);
}

}  // namespace
}  // namespace vornak
