/*
 * Splits a nanosecond count into the seconds and nanoseconds that utimensat takes.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_times.h"

namespace vornak {

bool SetFileTimes(const std::filesystem::path& path, const Time& t) {
  auto ns = t.point().time_since_epoch().count();
  struct timespec ts {};
  ts.tv_sec = time_t(ns / 1000000000);
  ts.tv_nsec = long(ns % 1000000000);
  // Division rounds toward zero: -1 ns gives 0 s and -1 ns, which becomes -1 s and 999999999 ns.
  if (ts.tv_nsec < 0) ts.tv_nsec += 1000000000, ts.tv_sec -= 1;
  const struct timespec times[2] = {ts, ts};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace vornak
