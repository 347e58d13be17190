// ffprobe reports kept for files that have not changed since they were read. Starting ffprobe
// costs about a fifth of a second of processor time, nearly all of it loading its libraries, so a
// cut of a thousand clips spends minutes probing before its first frame; rendering it again
// after a change to the cut finds its footage as it was and skips that.
//
// A report is reused while the file's FileStatus::Version (device, inode, modification and
// change times) is what it was before the report was made, and only for the same ffprobe.
// Failures are never kept. Any thread; several renders may share one cache.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/media/tools.h"

namespace vornak {

class ProbeCache {
 public:
  // At most `capacity` reports are kept; the oldest go first.
  explicit ProbeCache(size_t capacity = 20000) : capacity_(capacity) {}

  // ProbeOutput's answer for the clip, from the cache while the file is unchanged.
  Result<std::string> Report(const Context& ctx, const Tools& tools, const std::filesystem::path& clip);

 private:
  struct Entry {
    std::string version;  // the file's FileStatus::Version when it was probed
    std::string report;
    uint64_t added = 0;
  };

  const size_t capacity_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;   // GUARDED_BY(mu_); by ffprobe and absolute path
  std::map<uint64_t, std::string> order_;  // GUARDED_BY(mu_); entries' keys, oldest first
  uint64_t added_ = 0;                     // GUARDED_BY(mu_)
};

}  // namespace vornak
