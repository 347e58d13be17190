/*
 * Tests the decoder and the encoder first each against literal bytes, then against each other over
 * the whole code point range. The fixed tables matter because a round trip alone would not notice
 * both sides making the same mistake. UTF8Length is checked on the decoder's cases as well, so the
 * text helpers cannot drift to a different idea of a valid character.
 */
#include "core/base/utf8.h"

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace vornak {
namespace {

TEST(UTF8, Decode) {
  // The rows sit on both sides of each limit: 0xDF 0xBF is the last two-byte character, 0xE0 0xA0
  // 0x80 the first of three, and 0xE0 0x9F 0xBF just below it is overlong. The NUL row builds its
  // string by length, since a literal would end at the NUL and be empty.
  const struct {
    const char* name;
    std::string text;
    size_t at;
    char32_t want_code_point;
    size_t want_size;  // 0: not a character
  } cases[] = {
      {"ASCII", "a", 0, U'a', 1},
      {"NUL is a character", std::string(1, '\0'), 0, 0, 1},
      {"two bytes", "\xC3\xA9", 0, 0xE9, 2},
      {"three bytes", "\xE2\x82\xAC", 0, 0x20AC, 3},
      {"four bytes", "\xF0\x9F\x8E\xAC", 0, 0x1F3AC, 4},
      {"read where asked", "ab\xC3\xA9z", 2, 0xE9, 2},
      {"smallest of two bytes", "\xC2\x80", 0, 0x80, 2},
      {"largest of two bytes", "\xDF\xBF", 0, 0x7FF, 2},
      {"smallest of three bytes", "\xE0\xA0\x80", 0, 0x800, 3},
      {"last before the surrogates", "\xED\x9F\xBF", 0, 0xD7FF, 3},
      {"first after the surrogates", "\xEE\x80\x80", 0, 0xE000, 3},
      {"U+FFFF is a character here", "\xEF\xBF\xBF", 0, 0xFFFF, 3},
      {"smallest of four bytes", "\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"largest code point", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      {"overlong two bytes", "\xC0\xAF", 0, 0, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0, 0},
      {"a surrogate", "\xED\xA0\x80", 0, 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 0},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0, 0},
      {"stray continuation byte", "\x80", 0, 0, 0},
      {"Latin-1 byte", "caf\xE9", 3, 0, 0},
      {"cut short by the end", "\xE2\x82", 0, 0, 0},
      {"cut short by an ASCII byte", "\xE2(\xA1", 0, 0, 0},
      {"last byte not a continuation", "\xF0\x9F\x8E(", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UTF8Char got = DecodeUTF8(c.text, c.at);
    EXPECT_EQ(got.size, c.want_size);
    // With size 0 there is no character, so the code point is not compared.
    if (c.want_size != 0) {
      EXPECT_EQ(got.code_point, c.want_code_point);
    }
    // The text helpers judge by the same decoder.
    EXPECT_EQ(UTF8Length(c.text, c.at), c.want_size);
  }
}

TEST(UTF8, Encode) {
  // Most rows pair the last code point of one length with the first of the next, such as 0x7FF and
  // 0x800, where a wrong comparison in the encoder would show.
  const struct {
    char32_t code_point;
    std::string want;
  } cases[] = {
      {U'$', "$"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F3AC, "\xF0\x9F\x8E\xAC"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("U+%04X", unsigned(c.code_point)));
    std::string out = "x";  // appended to, never replaced
    AppendUTF8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.want);
  }
}

// Every code point the encoder takes comes back from the decoder whole, in the shortest form.
TEST(UTF8, EveryCodePointRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are skipped because the encoder would write them as three bytes that the decoder
    // then refuses.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    AppendUTF8(s, cp);
    const size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    UTF8Char got = DecodeUTF8(s, 0);
    // One plain condition replaces three expectations per code point, as the loop runs over a
    // million times.
    if (got.code_point != cp || got.size != want || s.size() != want) {
      ADD_FAILURE() << Sprintf("U+%04X: decoded U+%04X in %zu bytes of %zu", unsigned(cp),
                               unsigned(got.code_point), got.size, s.size());
      // Stops at the first mismatch, since a broken range would otherwise report thousands of
      // failures.
      return;
    }
  }
}

}  // namespace
}  // namespace vornak
