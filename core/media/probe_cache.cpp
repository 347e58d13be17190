/*
 * Keeps ffprobe's reports so that an unchanged clip is not probed again. The lock is not held
 * while ffprobe runs, so two threads may probe the same clip at once, and the later result
 * replaces the earlier.
 */
#include "core/media/probe_cache.h"

#include "core/media/probe.h"
#include "platform/file_status.h"

namespace vornak {

Result<std::string> ProbeCache::Report(const Context& ctx, const Tools& tools,
                                       const std::filesystem::path& clip) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(clip, ec);
  if (ec) abs = clip;
  const std::string key = tools.FFprobe + '\n' + abs.string();
  // Taken before ffprobe reads the file: a change while it reads makes the next look miss.
  const auto status = StatFile(abs);
  const std::string version = status ? status->Version : "";
  if (!version.empty()) {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end() && it->second.version == version)
      return it->second.report;
  }
  auto report = ProbeOutput(ctx, tools, clip);
  // Failures are not stored, nor are reports on a file whose version is unknown.
  if (!report || version.empty()) return report;
  std::lock_guard lock(mu_);
  Entry& entry = entries_[key];
  // Drops the old place of a replaced entry, so each key stands in order_ once.
  if (entry.added) order_.erase(entry.added);
  entry = Entry{version, *report, ++added_};
  order_[entry.added] = key;
  // The entry stored longest ago goes first; a hit does not renew it.
  while (entries_.size() > capacity_ && !order_.empty()) {
    entries_.erase(order_.begin()->second);
    order_.erase(order_.begin());
  }
  return report;
}

}  // namespace vornak
