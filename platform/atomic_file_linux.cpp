#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/text.h"
#include "platform/atomic_file.h"
#include "platform/fd.h"
#include "platform/os_error.h"

namespace vornak {

namespace {
Error FileError(const char* op, const std::filesystem::path& p, int err) {
  return Error(Sprintf("%s %s: %s", op, p.c_str(), ErrnoText(err).c_str()));
}
}  // namespace

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Fail(FileError("create folder", path.parent_path(), ec.value()));
  }
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(FileError("open", tmp, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = RetryOnEintr([&] { return ::write(fd, data.data() + done, data.size() - done); });
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Fail(FileError("write", tmp, err));
    }
    done += size_t(n);
  }
  // Flush before the rename: otherwise a crash can leave the new name pointing at empty blocks.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(FileError("write", tmp, err));
  }
  // rename() replaces the old file atomically; removing it first would open a window in which
  // a crash loses both versions.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(FileError("rename", tmp, err));
  }
  return {};
}

}  // namespace vornak
