/*
 * Checks the naming functions with tables of input and expected output, one table for each
 * function that builds a name. The long rows sit at the limits, so they show which limit acts
 * first and that no character is split. Inputs with multibyte characters are written as byte
 * escapes or repeated with times().
 */
#include "core/files/names.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

// The two multibyte rows lie on either side of the limit: 78 + 2 bytes is exactly 80 and stays, 79
// + 2 is 81 and loses the whole character. A no-break space is trimmed at the ends but kept
// between words.
TEST(SafeFolderName, Cases) {
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"unsafe dropped, spaces and dots trimmed", " ..Night/Day.. ", "NightDay"},
      {"dots alone", "...", "Rough cut"},
      {"long title cut at 80 bytes", std::string(100, 'a'), std::string(80, 'a')},
      // 79 ASCII bytes then "é" (2 bytes): byte 80 would split it, so it goes whole.
      {"cut never splits a character", std::string(79, 'a') + "\xc3\xa9xyz", std::string(79, 'a')},
      {"multibyte kept when it fits", std::string(78, 'a') + "\xc3\xa9xyz",
       std::string(78, 'a') + "\xc3\xa9"},
      {"control characters dropped", "Day\x01\t1", "Day1"},
      {"no-break and wide spaces trimmed", "\u00A0\u3000Night\u00A0Day\u2003", "Night\u00A0Day"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeFolderName(c.in), c.want);
  }
}

// `s` written n times.
std::string times(const std::string& s, int n) {
  // The string constructor that takes a count repeats one byte only, so a multibyte character
  // needs this loop.
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Eighty two-byte characters take 160 bytes, so the character limit acts first; four-byte ones
// reach 200 bytes at 50. In the last row 49 of them and a space make 197 bytes, the next would
// make 201, and the space left at the end is trimmed.
TEST(SafeName, Cases) {
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"unsafe run becomes one space", "a<>b", "a b"},
      {"trailing dot trimmed", "report.", "report"},
      {"device name prefixed", "LPT1", "Untitled LPT1"},
      {"device name in lower case", "con", "Untitled con"},
      {"not a device name", "COM5", "COM5"},
      {"empty", "", "Untitled"},
      {"white space collapses", "  Day \t 2\n\nA  ", "Day 2 A"},
      {"every kind of space collapses", "\u00A0Day\u00A0\u2003 2\u202F", "Day 2"},
      {"blank in another script", "\u3000", "Untitled"},
      {"80 characters, not bytes", std::string(90, 'x'), std::string(80, 'x')},
      {"80 multibyte characters kept whole", times("\xc3\xa9", 85), times("\xc3\xa9", 80)},
      {"four-byte characters stop at 200 bytes", times("🎬", 80), times("🎬", 50)},
      {"a cut that leaves a space at the end drops it", times("🎬", 49) + " 🎬🎬", times("🎬", 49)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeName(c.in), c.want);
  }
}

// The device name is recognised in the stem alone, so "nul.txt" gets its prefix and keeps ".txt".
TEST(SafeFileName, Cases) {
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"backslash path and unsafe stem", "..\\x?y.mp4", "x y.mp4"},
      {"long extension dropped", "clip.verylongext", "clip"},
      {"8-byte extension kept", "a.fcpxml", "a.fcpxml"},
      {"no extension", "Scene 1", "Scene 1"},
      {"device-named stem", "nul.txt", "Untitled nul.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeFileName(c.in), c.want);
  }
}

TEST(Extensions, LowerExt) {
  EXPECT_EQ(LowerExt("C0001.MP4"), ".mp4");
  EXPECT_EQ(LowerExt("dir.d/noext"), "");
  EXPECT_TRUE(videoExts.contains(LowerExt("A001.MXF")));
  // Sound files are not in the video set, whatever their letter case.
  EXPECT_FALSE(videoExts.contains(LowerExt("A001.WAV")));
}

}  // namespace
}  // namespace vornak
