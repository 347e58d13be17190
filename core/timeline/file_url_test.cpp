/*
 * Runs fileURLToPath over a table of media locations and compares each result with an exact path.
 * Drive and share forms expect backslashes, POSIX paths keep their slashes. Blank input and
 * refused input both expect an empty string, so the result alone does not tell them apart.
 */
#include "core/timeline/file_url.h"

#include <gtest/gtest.h>

namespace vornak::timeline {
namespace {

// The rows fix an order: the fragment is cut before escapes are decoded, so "b%23c.mov" keeps its
// hash as "b#c.mov" while "b.mov#t=5" loses "#t=5".
TEST(FileURLToPath, Cases) {
  const struct {
    const char* name;
    // Filled from C literals, which end at a raw NUL byte, so the NUL row has to spell it "%00".
    std::string in, want;
  } cases[] = {
      {"drive letter on localhost", "file://localhost/C:/Media/a%20b.mov", "C:\\Media\\a b.mov"},
      {"escaped drive colon (Premiere)", "file://localhost/D%3a/media/sc01_sh010_anim.mov",
       "D:\\media\\sc01_sh010_anim.mov"},
      {"network share", "file://server/share/a.mov", "\\\\server\\share\\a.mov"},
      {"share with an empty host", "file:////server/share/a.mov", "\\\\server\\share\\a.mov"},
      {"POSIX path keeps its slashes", "file:///Volumes/Card/a.mov", "/Volumes/Card/a.mov"},
      {"scheme and localhost in any case", "FILE://LocalHost/Volumes/a.mov", "/Volumes/a.mov"},
      {"surrounding space", "  file:///a.mov\n", "/a.mov"},
      {"non-ASCII escapes",
       "file://localhost/Volumes/Brakka/Katta/Musikk/Sensor%20for%20mat%20-%20magi,%20skummelt,%20ha%cc%8ap/"
       "AUXMP_SCD084304_POLLUTION_DRONE__A.wav",
       "/Volumes/Brakka/Katta/Musikk/Sensor for mat - magi, skummelt, ha\xcc\x8ap/"
       "AUXMP_SCD084304_POLLUTION_DRONE__A.wav"},
      {"escaped hash kept", "file:///a/b%23c.mov", "/a/b#c.mov"},
      {"fragment dropped", "file:///a/b.mov#t=5", "/a/b.mov"},
      {"query dropped", "file:///a/b.mov?x=1", "/a/b.mov"},
      {"plus is not a space", "file:///a+b.mov", "/a+b.mov"},
      {"plain POSIX path", "/Volumes/x.mov", "/Volumes/x.mov"},
      {"plain Windows path", "C:/Media/x.mov", "C:\\Media\\x.mov"},
      {"plain relative path", "media/x.mov", "media/x.mov"},
      {"empty", "  ", ""},
      {"bad escape", "file:///a%zz.mov", ""},
      {"cut escape", "file:///a%2", ""},
      {"control character", "file:///a\tb.mov", ""},
      {"opaque URL has no path", "file:C:/x.mov", ""},
      {"escaped NUL would cut the path", "file:///etc/passwd%00.mov", ""},
      {"escapes that are not UTF-8", "file:///a%ff.mov", ""},
  };
  for (const auto& c : cases) {
    // Every row fails at the same line below; the trace tells which one.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileURLToPath(c.in), c.want);
  }
}

}  // namespace
}  // namespace vornak::timeline
