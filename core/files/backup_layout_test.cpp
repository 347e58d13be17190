#include "core/files/backup_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace vornak {
namespace {

// Titles come from the service: whatever they hold, the folder stays one level under
// "Productions".
TEST(ProductionFolder, StaysInsideTheBackup) {
  const struct {
    const char* name;
    std::string title, want;
  } cases[] = {
      {"plain", "The Long Shore", "The Long Shore (101)"},
      {"slashes", "Night/Day\\2", "Night Day 2 (101)"},
      {"dots only", "..", "Untitled (101)"},
      {"NUL inside", std::string("a\0b", 3), "a b (101)"},
      {"300 characters", std::string(300, 'x'), std::string(80, 'x') + " (101)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = ProductionFolder("/b", 101, c.title);
    EXPECT_EQ(p.parent_path(), std::filesystem::path("/b/Productions"));
    EXPECT_EQ(p.filename().string(), c.want);
  }
}

}  // namespace
}  // namespace vornak
