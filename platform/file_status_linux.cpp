/*
 * Each answer takes one system call: stat fills a whole FileStatus, while access only tests that
 * the path resolves, so a dangling link counts as absent.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/text.h"
#include "platform/file_status.h"
#include "platform/os_error.h"

namespace vornak {

Result<FileStatus> StatFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(ErrnoText(errno));
  // A file renamed into place brings its own inode, and a rewrite moves the change time.
  return FileStatus{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                    Sprintf("%llu:%llu:%lld.%09ld:%lld.%09ld", (unsigned long long)st.st_dev,
                            (unsigned long long)st.st_ino, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                            (long long)st.st_ctim.tv_sec, st.st_ctim.tv_nsec)};
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace vornak
