// Both programs' page tables: each program's own screens with the helpers the pages share.
#include "desktop/ui/pages.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ostrel/ui/pages.h"

namespace {

// A module that imports a file its program's table lacks stops the whole page from starting: the
// shared helpers lean on files each program brings (toast.js), and each program's screens on the
// shared ones.
TEST(SharedPages, EveryImportIsInTheProgramsTable) {
  const struct {
    const char* program;
    const std::vector<EmbeddedFile>& files;
  } tables[] = {{"ostrel", OstrelPages()}, {"desktop", DesktopPages()}};
  const std::regex import(R"re((?:^|\n)import\s[^;]*?from\s+'\./([^']+)')re");
  for (const auto& t : tables) {
    SCOPED_TRACE(t.program);
    std::map<std::string, std::string> pages;
    for (const EmbeddedFile& f : t.files) pages.emplace(std::string(f.path), std::string(f.bytes));
    for (const char* shared : {"dom.js", "bridge.js", "toast.js"}) EXPECT_TRUE(pages.count(shared)) << shared;
    int imports = 0;
    for (const auto& [path, text] : pages) {
      if (!path.ends_with(".js")) continue;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), import); it != std::sregex_iterator();
           ++it) {
        ++imports;
        EXPECT_TRUE(pages.count((*it)[1].str())) << path << " imports " << (*it)[1].str();
      }
    }
    EXPECT_GT(imports, 2);
  }
}

}  // namespace
