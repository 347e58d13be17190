// The compiled-in page folder: complete, self-contained and locked down by its own policy.
#include "ostrel/ui/pages.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

namespace {

// Returns a fresh copy, so a lookup with [] that inserts a missing name cannot affect another
// test.
std::map<std::string, std::string> Pages() {
  std::map<std::string, std::string> out;
  for (const EmbeddedFile& f : OstrelPages()) out.emplace(std::string(f.path), std::string(f.bytes));
  return out;
}

TEST(OstrelPages, HoldsThePagesAndNoBuildFiles) {
  auto pages = Pages();
  for (const char* name : {"index.html", "app.css", "app.js", "logo.svg", "bg.svg"}) {
    SCOPED_TRACE(name);
    // Checked before the [] below, which would add an empty entry for a missing page.
    ASSERT_TRUE(pages.count(name));
    EXPECT_FALSE(pages[name].empty());
  }
  for (const char* name : {"CMakeLists.txt", "pages.h", "pages_test.cpp"})
    EXPECT_FALSE(pages.count(name)) << name;
}

TEST(OstrelPages, PolicyAllowsOnlyThePagesOwnFiles) {
  // Kept in a named variable because the match results point into this string.
  std::string html = Pages()["index.html"];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m,
                                std::regex(R"re(http-equiv="Content-Security-Policy" content="([^"]*)")re")));
  // The closing semicolon lets the last directive match like the others. Searching for the rule
  // with its semicolon also rejects a longer source list: "script-src 'self' data:" does not
  // contain "script-src 'self';".
  std::string csp = m[1].str() + ";";
  for (const char* rule : {"default-src 'none'", "script-src 'self'", "style-src 'self'",
                           "img-src 'self' data:", "connect-src 'none'", "frame-src 'none'",
                           "object-src 'none'", "base-uri 'none'", "form-action 'none'"}) {
    EXPECT_NE(csp.find(std::string(rule) + ";"), std::string::npos) << rule << " in " << csp;
  }
  EXPECT_EQ(csp.find("http"), std::string::npos) << "no outside origin: " << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  EXPECT_NE(html.find("<html lang=\"en-GB\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Vornak Ostrel</title>"), std::string::npos);
}

// A page that names a file the folder does not have shows a broken picture or no behaviour.
TEST(OstrelPages, EveryReferencedFileIsThere) {
  auto pages = Pages();
  // Group 1 holds a src or href target, group 2 a CSS url(). Leaving out ':' and '#' skips full
  // addresses, data: pictures and fragments: href="app.css" yields app.css, while src="data:..."
  // yields nothing.
  const std::regex ref(R"re((?:src|href)="([^"#:]+)"|url\("?([^")#:]+)"?\))re");
  for (const char* from : {"index.html", "app.css"}) {
    const std::string& text = pages[from];
    int found = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ref); it != std::sregex_iterator(); ++it) {
      std::string target = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      ++found;
      EXPECT_TRUE(pages.count(target)) << from << " refers to " << target;
    }
    // Without this, a missing file or a pattern that matches nothing would pass unnoticed.
    EXPECT_GT(found, 0) << from;
  }
}

}  // namespace
