/*
 * Workers claim paths through a shared counter and fill one promise per path, which Get waits on;
 * the slot map stays unchanged once they start, so lookups need no lock.
 */
#include "core/render/probe_ahead.h"

#include <algorithm>

namespace vornak::render {

ProbeAhead::ProbeAhead(const Context& ctx, ProbeFunc probe, const std::vector<std::string>& paths,
                       int workers)
    : probe_(std::move(probe)), scope_(WithCancel(ctx)) {
  for (const std::string& path : paths)
    if (slots_.try_emplace(path).second) order_.push_back(path);
  const size_t n = std::min(order_.size(), size_t(std::max(1, workers)));
  for (size_t i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

ProbeAhead::~ProbeAhead() {
  // Cancelling before the join lets workers run through the remaining paths quickly, answering
  // each with the context's error instead of probing.
  scope_.second();
  workers_.clear();  // joins
}

void ProbeAhead::work() {
  for (size_t i = next_++; i < order_.size(); i = next_++) {
    std::promise<Result<MediaInfo>>& promise = slots_.at(order_[i]).answer;
    const Context& ctx = scope_.first;
    if (auto err = ctx.Err())
      promise.set_value(Fail(*err));
    else
      promise.set_value(probe_(ctx, order_[i]));
  }
}

Result<MediaInfo> ProbeAhead::Get(const Context& ctx, const std::string& path) {
  auto it = slots_.find(path);
  if (it == slots_.end()) return probe_(ctx, path);
  return it->second.result.get();
}

// hardware_concurrency may return 0 when the count is unknown; that gives 2.
int probeWorkers() { return int(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)); }

}  // namespace vornak::render
