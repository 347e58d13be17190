/*
 * Checks which line of ffmpeg's output is chosen and where long text is cut. Two tables cover the
 * choice of line; the remaining tests count bytes around a two-byte character to show that neither
 * cut splits it.
 */
#include "core/media/ffmpeg_text.h"

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace vornak {
namespace {

// In the "crlf" case trimming leaves "a\r\nb", so the carriage return stays with the first line
// and the result is a plain "b".
TEST(LastLine, Cases) {
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"empty", "", ""},
      {"only white space", " \n\t\n", ""},
      {"trailing newlines trimmed first", "first\nsecond\n\n", "second"},
      {"single line", "  only  ", "only"},
      {"crlf", "a\r\nb\r\n", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lastLine(c.in), c.want);
  }
}

TEST(FfmpegReason, Cases) {
  // 307 bytes of ASCII, so the 240-byte cut falls at exactly 240.
  const std::string long_error = "Error: " + std::string(300, 'x');
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"input-file line before the closing remark",
       "Input #0, mov\n/tmp/C0001.MP4: Invalid data found when processing input\nConversion failed!\n",
       "/tmp/C0001.MP4: Invalid data found when processing input"},
      {"every closing remark skipped, any case",
       "Stream specifier ':a:0' matches no streams.\nERROR WHILE FILTERING: x\nexiting normally, received "
       "signal 2.\n"
       "Nothing was written into output file 0\nconversion failed",
       "Stream specifier ':a:0' matches no streams."},
      {"the last failing line wins", "No such file or directory\nfoo: unsupported codec\n",
       "foo: unsupported codec"},
      {"no failure word: the last line", "frame=1\nsomething odd\n", "something odd"},
      {"only closing remarks: the last line", "Conversion failed!", "Conversion failed!"},
      {"empty", "", "FFmpeg stopped without saying why"},
      {"white space", " \n \n", "FFmpeg stopped without saying why"},
      {"long line cut to 240 bytes", long_error, long_error.substr(0, 240)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ffmpegReason(c.in), c.want);
  }
}

TEST(FfmpegReason, CutNeverSplitsACharacter) {
  // 239 ASCII bytes, then a two-byte character across the 240-byte mark.
  std::string line = "error " + std::string(233, 'x') + "é and more";
  std::string reason = ffmpegReason(line);
  // The "é" takes bytes 240 and 241; keeping it whole would pass the limit, so it is dropped and
  // 239 bytes remain.
  EXPECT_EQ(reason, line.substr(0, 239));
  EXPECT_TRUE(ValidUTF8(reason));
}

TEST(FfmpegTail, KeepsTheLastBytes) {
  // Trimming comes before the cut: counted with the trailing spaces and newline, the last 400
  // bytes would lose three of the z's.
  std::string big = "\n  " + std::string(9600, 'a') + std::string(400, 'z') + "  \n";
  EXPECT_EQ(ffmpegTail(big, 400), std::string(400, 'z'));
  EXPECT_EQ(ffmpegTail("  short \n", 400), "short");
  // The cut moves forward past a character's continuation bytes.
  EXPECT_EQ(ffmpegTail("abécd", 3), "cd");
  // "abécd" is six bytes. The last four begin on the first byte of "é" and keep it; the last three
  // would begin on its second byte.
  EXPECT_EQ(ffmpegTail("abécd", 4), "écd");
  // Exactly 400 bytes, so nothing is cut.
  EXPECT_EQ(ffmpegTail("é" + std::string(398, 'q'), 400), "é" + std::string(398, 'q'));
}

}  // namespace
}  // namespace vornak
