/*
 * Carries out File's operations as system calls on one descriptor. The opening functions hold it
 * in a UniqueFd, so an early return closes it, and move it into a Handle once nothing more can
 * fail; the other methods reach it through h_. A moved-from File has no Handle and must not be
 * used except to be assigned or destroyed. Failed system calls are worded by LastError.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"
#include "platform/file.h"
#include "platform/os_error.h"

namespace vornak {

struct File::Handle {
  UniqueFd fd;
};

namespace {
// Call it straight after the failing call, before anything else can change errno. In a return
// statement it runs before local descriptors are closed.
std::unexpected<Error> LastError() { return Fail(ErrnoText(errno)); }
}  // namespace

File::File(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
// Defaulted here because destroying h_ needs the complete Handle.
File::~File() = default;

Result<File> File::OpenRead(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that may never come.
  UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd) return LastError();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Fail("not a regular file");
  // Reads of a regular file never block anyway; the flag is dropped so that it says so.
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return LastError();
  return File(std::make_unique<Handle>(std::move(fd)));
}

Result<File> File::Create(const std::filesystem::path& path, unsigned mode) {
  UniqueFd fd(
      RetryOnEintr([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode); }));
  if (!fd) return LastError();
  return File(std::make_unique<Handle>(std::move(fd)));
}

Result<File> File::CreateNew(const std::filesystem::path& path, unsigned mode) {
  UniqueFd fd(RetryOnEintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); }));
  if (!fd) return LastError();
  return File(std::make_unique<Handle>(std::move(fd)));
}

Result<int64_t> File::Size() const {
  struct stat st {};
  if (::fstat(h_->fd.get(), &st) != 0) return LastError();
  return int64_t(st.st_size);
}

Result<size_t> File::ReadAt(int64_t offset, std::span<char> out) const {
  size_t got = 0;
  while (got < out.size()) {
    // pread leaves the file position alone, which lets threads share one File. A short read is
    // continued: with 6 of 10 bytes in, the next asks for 4 at offset + 6.
    ssize_t n = RetryOnEintr(
        [&] { return ::pread(h_->fd.get(), out.data() + got, out.size() - got, offset + off_t(got)); });
    if (n < 0) return LastError();
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

Result<size_t> File::Read(std::span<char> out) {
  // One read, not a loop, so a count below out.size() does not by itself mean the end.
  ssize_t n = RetryOnEintr([&] { return ::read(h_->fd.get(), out.data(), out.size()); });
  if (n < 0) return LastError();
  return size_t(n);
}

Status File::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = RetryOnEintr([&] { return ::write(h_->fd.get(), bytes.data(), bytes.size()); });
    if (n < 0) return LastError();
    // The system may take part of the bytes; the rest goes round again.
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

Status File::Sync() {
  if (RetryOnEintr([&] { return ::fsync(h_->fd.get()); }) != 0) return LastError();
  return {};
}

// Release empties the UniqueFd first, or the destructor would close the same number again, by then
// perhaps another file's.
Status File::Close() {
  // No retry: after close() the descriptor is gone even when it reports EINTR.
  if (::close(h_->fd.Release()) != 0) return LastError();
  return {};
}

}  // namespace vornak
