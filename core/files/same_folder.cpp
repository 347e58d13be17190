/*
 * Compares folder paths by the cheapest test first: cleaned text, then identity on disk, then the
 * names below the nearest existing folders. FolderKey uses the cleaned text alone, folding case
 * where the file system ignores it.
 */
#include "core/files/same_folder.h"

#include <string>
#include <utility>

#include "core/base/text.h"
#include "platform/disk.h"

namespace vornak {
namespace fs = std::filesystem;

namespace {

fs::path clean(const fs::path& p) {
  fs::path out = p.lexically_normal();
  // A trailing slash leaves an empty last part, which parent_path removes; the root has none
  // either and must stay.
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

// The nearest existing folder, and the names below it.
std::pair<fs::path, std::string> split(fs::path p) {
  std::string rest;
  std::error_code missing;
  while (!fs::exists(p, missing) && p.has_relative_path()) {
    rest = rest.empty() ? p.filename().string() : p.filename().string() + "/" + rest;
    p = p.parent_path();
  }
  return {p, rest};
}

}  // namespace

bool SameFolder(const fs::path& a_in, const fs::path& b_in) {
  const fs::path a = clean(a_in), b = clean(b_in);
  if (a == b) return true;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  auto [base_a, rest_a] = split(a);
  auto [base_b, rest_b] = split(b);
  // An empty rest means that path exists, and the identity test above has already answered for it.
  if (rest_a.empty() || rest_b.empty() || !fs::equivalent(base_a, base_b, ec)) return false;
  return rest_a == rest_b || (IgnoresCase(base_a) && ToLower(rest_a) == ToLower(rest_b));
}

std::string FolderKey(const fs::path& p) {
  const fs::path cleaned = clean(p);
  return IgnoresCase(cleaned) ? ToLower(cleaned.string()) : cleaned.string();
}

}  // namespace vornak
