#include "core/base/unicode.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(Unicode, LowerText) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"ÉTÉ", "été"},         {"A001 Été", "a001 été"},
      {"ΣΟΦΙΑ", "σοφια"},                  // one character for one: no final-sigma rule
      {"ДЕНЬ 3", "день 3"},   {"İ", "i"},  // the simple mapping: the dot goes
      {"日本", "日本"},                    // no case: unchanged
      {"caf\xC9", "caf\xC9"},              // a Latin-1 byte stays as it was
  };
  for (const auto& c : cases) EXPECT_EQ(LowerText(c.in), c.want) << c.in;
}

TEST(Unicode, NameKey) {
  // Case and the two Unicode forms of one letter give one key; other letters do not.
  const std::string key = NameKey("\u00C9t\u00E9.MP4");
  for (const char* same : {"\u00E9t\u00E9.mp4", "E\u0301te\u0301.mp4", "e\u0301T\u00C9.Mp4"})
    EXPECT_EQ(NameKey(same), key) << same;
  EXPECT_NE(NameKey("ete.mp4"), key);
  EXPECT_EQ(NameKey("STRASSE"), NameKey("stra\u00DFe")) << "full case folding";
  EXPECT_EQ(NameKey("caf\xC9"), "caf\xC9") << "bytes that are not UTF-8 stay";
}

TEST(Unicode, WhiteSpace) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', char32_t(0x85), char32_t(0xA0),
                     char32_t(0x2003), char32_t(0x202F), char32_t(0x3000), char32_t(0x2028)})
    EXPECT_TRUE(IsWhiteSpace(c)) << std::hex << uint32_t(c);
  for (char32_t c : {U'a', U'.', char32_t(0), char32_t(0x200B), char32_t(0xE9)})
    EXPECT_FALSE(IsWhiteSpace(c)) << std::hex << uint32_t(c);

  EXPECT_EQ(TrimText("\u00A0 A001\u2003card \u00A0"), "A001\u2003card");
  EXPECT_EQ(TrimText("\u00A0\u3000"), "");
  EXPECT_EQ(TrimText("\xA0x\xA0"), "\xA0x\xA0");  // lone bytes are not spaces
  const std::vector<std::string_view> want = {"Day", "3", "été"};
  EXPECT_EQ(Words("  Day\u00A03\t été\n"), want);
  EXPECT_TRUE(Words(" \u00A0 ").empty());
}

TEST(Unicode, CountCharacters) {
  EXPECT_EQ(CountCharacters(""), 0u);
  EXPECT_EQ(CountCharacters("été"), 3u);
  EXPECT_EQ(CountCharacters("🎬 A"), 3u);
  EXPECT_EQ(CountCharacters("a\xE2\x82"), 3u);  // a character cut short: each byte counts
}

}  // namespace
}  // namespace vornak
