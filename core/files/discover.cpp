/*
 * Finds files through one shared recursive walk that decides which folders to enter and which
 * paths to hand on, while each caller's lambda decides what to keep. Discover filters by extension
 * and size and sorts the result. FindByName matches lower-cased names, keeps matches in walk order
 * and can end the walk early by returning false.
 */
#include "core/files/discover.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/files/names.h"
#include "core/files/walk_rule.h"
#include "platform/os_error.h"

namespace vornak {

namespace fs = std::filesystem;

namespace {

// Walks `root`, calling visit(entry) for every file whose path is valid UTF-8; skipped folders
// are not entered and unreadable entries are passed over. visit returns false to stop.
template <typename Visit>
void Walk(const fs::path& root, Visit visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  while (!ec && it != end) {
    const fs::directory_entry& entry = *it;
    std::error_code tec;
    if (entry.is_directory(tec)) {
      // This only stops the descent. The root itself is not tested, so a hidden folder passed as
      // the root is still walked.
      if (SkippedFolder(entry.path().filename().string())) it.disable_recursion_pending();
    } else if (ValidUTF8(entry.path().native()) && !visit(entry)) {
      return;
    }
    it.increment(ec);
    if (ec) {
      // One unreadable entry does not end the walk.
      ec.clear();
      if (it == end) break;
    }
  }
}

}  // namespace

Result<std::vector<Found>> Discover(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // A missing path also sets ec, so it is an error and not an empty list.
  if (ec) return Fail(Sprintf("stat %s: %s", path.c_str(), ErrnoText(ec.value()).c_str()));
  std::vector<Found> out;
  if (!fs::is_directory(st)) {
    // A single file is held only to the UTF-8 and extension rules; the size and "._" tests apply
    // to walked files.
    if (ValidUTF8(path.native()) && videoExts.contains(LowerExt(path.filename().string())))
      out.push_back({path.string(), path.parent_path().string(), path.filename().string()});
    return out;
  }
  Walk(path, [&](const fs::directory_entry& e) {
    std::string name = e.path().filename().string();
    if (name.starts_with("._") || !videoExts.contains(LowerExt(name))) return true;
    std::error_code sec;
    uintmax_t size = e.file_size(sec);
    // A file whose size cannot be read is kept: the limit drops a file of 65535 bytes but not one
    // with an unknown size.
    if (!sec && size < kMinClipBytes) return true;
    out.push_back({e.path().string(), path.string(), e.path().lexically_relative(path).string()});
    return true;
  });
  // The walk's order is unspecified, so sorting makes the list repeatable. It compares bytes,
  // which puts "PRIVATE/" before "clip.MOV".
  std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.RelPath < b.RelPath; });
  return out;
}

std::map<std::string, std::vector<NameMatch>> FindByName(const fs::path& root,
                                                         const std::set<std::string>& names, size_t max_files,
                                                         std::chrono::steady_clock::time_point deadline) {
  std::map<std::string, std::vector<NameMatch>> out;
  size_t seen = 0;
  Walk(root, [&](const fs::directory_entry& e) {
    // Every visited file counts, matching or not: with max_files 1 the second file ends the walk.
    if (++seen > max_files || std::chrono::steady_clock::now() >= deadline) return false;
    std::string lower = ToLower(e.path().filename().string());
    // Only the file's name is lowered, so `names` must already be in lower case to match.
    if (!names.contains(lower)) return true;
    std::error_code ec;
    uintmax_t size = e.file_size(ec);
    if (!ec) out[lower].push_back({e.path().string(), size});
    return true;
  });
  return out;
}

}  // namespace vornak
