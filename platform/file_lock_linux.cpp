#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/base/text.h"
#include "platform/fd.h"
#include "platform/file_lock.h"
#include "platform/os_error.h"

namespace vornak {

const Error ErrLockHeld = NewSentinel("held by another");

struct FileLock::Handle {
  UniqueFd fd;
};

Result<FileLock> FileLock::TryLock(const std::filesystem::path& path) {
  // Each lock opens the file itself: flock locks belong to an open file, so two holders in one
  // process exclude each other too.
  UniqueFd fd(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
  if (!fd) return Fail(Sprintf("open %s: %s", path.c_str(), ErrnoText(errno).c_str()));
  if (RetryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return Fail(ErrLockHeld);
    return Fail(Sprintf("lock %s: %s", path.c_str(), ErrnoText(errno).c_str()));
  }
  return FileLock(std::make_unique<Handle>(Handle{std::move(fd)}));
}

FileLock::FileLock(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

}  // namespace vornak
