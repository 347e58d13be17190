/*
 * Runs a table of URLs through FilePathFromURL, where an empty `want` means the URL must be
 * refused.
 */
#include "core/files/file_url.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(FilePathFromURL, Cases) {
  const struct {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"folder with escapes", "file:///home/u/My%20Card/", "/home/u/My Card"},
      {"localhost host", "file://localhost/media/A001", "/media/A001"},
      {"root stays", "file:///", "/"},
      {"non-ASCII", "file:///media/Caf%C3%A9.mov", "/media/Caf\xc3\xa9.mov"},
      {"another host is no local file", "file://server/share/x.mov", ""},
      {"not a file URL", "https://vornak.app/a", ""},
      {"malformed escape", "file:///a%zz", ""},
      {"NUL byte refused", "file:///a%00b", ""},
      {"not a URL", "just text", ""},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ carries on after a failure, so the trace tells which row of the table went wrong.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FilePathFromURL(c.in), c.want);
  }
}

}  // namespace
}  // namespace vornak
