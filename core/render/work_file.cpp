/*
 * Writes a buffer to a file with plain POSIX calls and turns the errno of the step that failed
 * into one message naming the path.
 */
#include "core/render/work_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/text.h"
#include "core/files/atomic_file.h"

namespace vornak::render {

Status writeWorkFile(const std::filesystem::path& path, std::string_view data) {
  auto fail = [&](int err) {
    return Fail(Sprintf("could not write %s: %s", path.c_str(), ErrnoText(err).c_str()));
  };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the write's error is kept first.
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    // A write may take just part of the data; the loop goes on from there.
    done += size_t(n);
  }
  if (::close(fd) != 0) return fail(errno);
  return {};
}

}  // namespace vornak::render
