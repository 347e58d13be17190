/*
 * Judges folders by name alone, lower-casing first so that the system names match in any letter
 * case.
 */
#include "core/files/walk_rule.h"

#include <string>

#include "core/base/text.h"

namespace vornak {

bool IsSystemFolder(std::string_view name) {
  const std::string lower = ToLower(name);
  return lower == "$recycle.bin" || lower == "system volume information";
}

bool SkippedFolder(std::string_view name) { return name.starts_with('.') || IsSystemFolder(name); }

}  // namespace vornak
