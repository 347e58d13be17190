#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/file_io.h"

namespace vornak {

// ---- reading ----

struct InputFile::Impl {
  UniqueFd fd;
  bool direct = false;  // opened with O_DIRECT and not yet fallen back to cached reads

  // Reads through the cache from now on, after dropping what it holds of the file.
  void buffered() {
    direct = false;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_DIRECT);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
};

InputFile::InputFile() = default;
InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;

IOResult<InputFile> InputFile::Open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  InputFile f;
  f.impl_ = std::make_unique<Impl>();
  f.impl_->fd = std::move(fd);
  return f;
}

IOResult<InputFile> InputFile::OpenUncached(const std::filesystem::path& path) {
  // Direct reads never come from the cache (not even from pages another program keeps mapped);
  // where the file system refuses them, the cached pages are dropped before reading instead.
  bool direct = true;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
  if (!fd && errno == EINVAL) {
    direct = false;
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!fd) return std::unexpected(errno);
  InputFile f;
  f.impl_ = std::make_unique<Impl>();
  f.impl_->fd = std::move(fd);
  f.impl_->direct = direct;
  if (!direct) f.impl_->buffered();
  return f;
}

IOResult<size_t> InputFile::ReadFull(std::span<std::byte> buf) {
  Impl& f = *impl_;
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = RetryOnEintr([&] { return ::read(f.fd.get(), buf.data() + got, buf.size() - got); });
    if (n < 0 && errno == EINVAL && f.direct) {
      f.buffered();  // the file system took the open but not the read
      continue;
    }
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += size_t(n);
    // A direct read stops short only at the end of the file; reading on would be misaligned.
    if (f.direct && got % kUncachedAlign != 0) break;
  }
  return got;
}

// ---- writing ----

struct OutputFile::Impl {
  UniqueFd fd;
};

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() = default;
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;

IOResult<OutputFile> OutputFile::Create(const std::filesystem::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  OutputFile f;
  f.impl_ = std::make_unique<Impl>();
  f.impl_->fd = std::move(fd);
  return f;
}

bool OutputFile::IsOpen() const { return impl_ && impl_->fd; }

IOResult<void> OutputFile::WriteAll(const std::byte* data, size_t n) {
  const int fd = impl_->fd.get();
  size_t done = 0;
  while (done < n) {
    ssize_t w = RetryOnEintr([&] { return ::write(fd, data + done, n - done); });
    // A write that takes nothing without an error means the device is full.
    if (w < 0) return std::unexpected(errno);
    if (w == 0) return std::unexpected(ENOSPC);
    done += size_t(w);
  }
  return {};
}

IOResult<void> OutputFile::StartWriteback(int64_t offset, int64_t n) {
  if (::sync_file_range(impl_->fd.get(), offset, n, SYNC_FILE_RANGE_WRITE) != 0)
    return std::unexpected(errno);
  return {};
}

IOResult<void> OutputFile::WaitWriteback(int64_t offset, int64_t n) {
  // Waiting hands the file's write-back error to this call and marks it seen: fsync would not
  // report it again.
  if (::sync_file_range(impl_->fd.get(), offset, n,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) !=
      0)
    return std::unexpected(errno);
  return {};
}

void OutputFile::DropCache(int64_t offset, int64_t n) {
  ::posix_fadvise(impl_->fd.get(), offset, n, POSIX_FADV_DONTNEED);
}

IOResult<void> OutputFile::Flush() {
  if (::fsync(impl_->fd.get()) != 0) return std::unexpected(errno);
  return {};
}

IOResult<void> OutputFile::Close() {
  if (!IsOpen()) return {};
  // close() is not retried: the descriptor is gone whatever it answers.
  if (::close(impl_->fd.Release()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace vornak
