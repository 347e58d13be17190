/*
 * Creates folders in two ways: a whole path with its missing parents, where a folder already there
 * is success, or just the last step, where a name in use is an error known by its sentinel.
 */
#include <sys/stat.h>

#include <cerrno>

#include "core/base/text.h"
#include "platform/make_dirs.h"
#include "platform/os_error.h"

namespace vornak {

const Error ErrNameTaken = NewSentinel(ErrnoText(EEXIST));

Status MakeDirs(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Sprintf("create folder %s: %s", dir.c_str(), ErrnoText(ENOTDIR).c_str()));
  }
  std::filesystem::path parent = dir.parent_path();
  // The root is its own parent and a bare relative name has an empty one; either ends the
  // recursion.
  if (!parent.empty() && parent != dir) {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  // EEXIST: made meanwhile by someone else, which is as good.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return Fail(Sprintf("create folder %s: %s", dir.c_str(), ErrnoText(errno).c_str()));
  return {};
}

Status MakeNewDir(const std::filesystem::path& dir, unsigned mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  if (errno == EEXIST) return Fail(ErrNameTaken);
  return Fail(ErrnoText(errno));
}

}  // namespace vornak
