/*
 * Cleans the title before adding the id, so Night/Day\2 with id 101 stays one folder, "Night Day 2
 * (101)".
 */
#include "core/files/backup_layout.h"

#include "core/base/text.h"
#include "core/files/names.h"

namespace vornak {

std::filesystem::path ProductionFolder(const std::filesystem::path& backup_root, int64_t id,
                                       std::string_view title) {
  return backup_root / "Productions" /
         Sprintf("%s (%lld)", SafeName(title).c_str(), static_cast<long long>(id));
}

}  // namespace vornak
