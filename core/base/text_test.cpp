/*
 * Pins the text helpers to expected results, many of them through tables whose loop prints which
 * row failed. FixedText is the exception: its expected text is computed by Sprintf from the same
 * value and digits, so a fault in Sprintf would show there too. The tests share no state and can
 * run in any order.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(Text, Quote) {
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain", "addFolder", "\"addFolder\""},
      {"quotes and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control bytes", "a\nb\x01", "\"a\\nb\\x01\""},
      {"utf-8 kept", "Caf\xc3\xa9", "\"Caf\xc3\xa9\""},
      {"invalid utf-8 escaped", "a\xff", "\"a\\xff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Text, Helpers) {
  EXPECT_EQ(Sprintf("%d clip%s", 3, "s"), "3 clips");
  const std::string long_path(1000, 'p');  // longer than the first try's buffer
  EXPECT_EQ(Sprintf("%s/%s", long_path.c_str(), "C0001.MP4"), long_path + "/C0001.MP4");
  EXPECT_EQ(TrimSpace("  a b \n"), "a b");
  EXPECT_EQ(ToLower("HTTPS://Vornak.App"), "https://vornak.app");
  // The empty field between the two commas is kept, so positions in the result match positions in
  // the text.
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(ValidUTF8("Caf\xc3\xa9"));
  // 0xC3 announces a two-byte character, but the text ends before the second byte.
  EXPECT_FALSE(ValidUTF8("\xc3"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // a surrogate
}

// FixedText stands in for printf's "%.*f": it must agree with it everywhere, ties included.
TEST(Text, FixedTextAsPrintf) {
  // 0.25, 0.125 and 2.5 are exact in binary and so real ties: they go to the even digit, 0.2, 0.12
  // and 2. 0.35 is stored slightly below its decimal form, so it is no tie and gives 0.3.
  const struct {
    double v;
    int decimals;
  } cases[] = {{0, 1},
               {0.25, 1},
               {0.35, 1},
               {1.25, 1},
               {2.5, 0},
               {3.5, 0},
               {0.125, 2},
               {-0.0, 1},
               {-1.25, 1},
               {1024, 1},
               {29.97002997002997, 3},
               {23.976, 3},
               {25, 3},
               {1e20, 1},
               {1e300, 1},
               {5e-324, 3},
               {0.0005, 3},
               {0.0015, 3},
               {999.95, 1},
               {1023.999999, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%.17g with %d decimals", c.v, c.decimals));
    EXPECT_EQ(FixedText(c.v, c.decimals), Sprintf("%.*f", c.decimals, c.v));
  }
}

TEST(Text, ShortestText) {
  EXPECT_EQ(ShortestText(5), "5");
  EXPECT_EQ(ShortestText(2.5), "2.5");
  EXPECT_EQ(ShortestText(0.1), "0.1");  // not printf's 0.10000000000000001
  EXPECT_EQ(ShortestText(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(ShortestText(180), "180");
}

TEST(Text, UTF8Cuts) {
  // 0xE9 opens a three-byte character in UTF-8, but "t" cannot continue it. Only the 0xE9 is
  // replaced, and the "t" after it survives.
  EXPECT_EQ(ValidUTF8Text("Caf\xc3\xa9 \xe9t\xe9"),
            "Caf\xc3\xa9 \xef\xbf\xbdt\xef\xbf\xbd");  // Latin-1 bytes
  EXPECT_EQ(ValidUTF8Text("a\xc3"), "a\xef\xbf\xbd");  // a character cut short
  // A cut at 3 bytes would split the two-byte "é", so the result falls back to 2 bytes; at 4 the
  // whole character fits.
  EXPECT_EQ(FirstBytes("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(FirstBytes("ab\xc3\xa9", 4), "ab\xc3\xa9");
  // From the other end the last 3 bytes would begin with the second half of "é", so the start
  // moves forward to "ab".
  EXPECT_EQ(LastBytes("\xc3\xa9"
                      "ab",
                      3),
            "ab");
  EXPECT_EQ(LastBytes("xy", 5), "xy");
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {
// Each control character becomes one "?", so "\r\n" gives two, while the printable rest of a
// sequence such as "]0;owned" stays. 0xC2 0x9B is two bytes but one character, U+009B, and gives a
// single "?".
TEST(Text, TerminalText) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"A001 \u00E9t\u00E9 🎬", "A001 \u00E9t\u00E9 🎬"},
      {"clip\x1b]0;owned\x07.mp4", "clip?]0;owned?.mp4"},
      {"a\x1b[2Jb\r\nc\td\x7f", "a?[2Jb??c?d?"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 ?31m"},                               // the one-character escape of C1
      {"\xC2\xA0no-break", "\xC2\xA0no-break"},  // a printable character after 0xC2 stays
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.in), c.want) << c.in;
}

// 1280 bytes is exactly 1.25 KB and rounds to the even 1.2; 1792 is 1.75 KB and rounds to 1.8.
// Negative sizes keep their sign.
TEST(HumanBytes, Cases) {
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {{0, "0 B"},          {512, "512 B"},         {1023, "1023 B"},
               {1024, "1.0 KB"},    {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {5368709120, "5.0 GB"}, {INT64_MAX, "8.0 EB"},
               {-5, "-5 B"},        {1280, "1.2 KB"},       {1792, "1.8 KB"},  // exact ties go to even
               {1126, "1.1 KB"},    {10239, "10.0 KB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HumanBytes(c.in), c.want);
  }
}
}  // namespace
}  // namespace vornak
