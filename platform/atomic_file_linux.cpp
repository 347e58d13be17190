#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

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

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode,
                       TempName temp) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Fail(FileError("create folder", path.parent_path(), ec.value()));
  }
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // The temporary file is always a new one: one left by a crash (or put there by someone else)
  // may have a wider mode, or be a link to another file, and would pass either on to the result.
  UniqueFd fd;
  if (temp == TempName::kFixed) {
    fd.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno == EEXIST && ::unlink(tmp.c_str()) == 0)
      fd.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  } else {
    std::random_device random;
    for (int tries = 0; !fd && tries < 100; ++tries) {
      tmp = path;
      tmp += Sprintf(".tmp-%08x", unsigned(random()));
      fd.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (!fd && errno != EEXIST) break;
    }
  }
  if (!fd) return Fail(FileError("open", tmp, errno));
  auto discard = [&](const char* op, int err) {
    fd.Reset();
    ::unlink(tmp.c_str());
    return Fail(FileError(op, tmp, err));
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = RetryOnEintr([&] { return ::write(fd.get(), data.data() + done, data.size() - done); });
    if (n < 0) return discard("write", errno);
    done += size_t(n);
  }
  // Flush before the rename: otherwise a crash can leave the new name pointing at empty blocks.
  if (::fsync(fd.get()) != 0) return discard("write", errno);
  if (::close(fd.Release()) != 0) {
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
