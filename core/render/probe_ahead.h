// Probes the files a plan is going to ask about, several at a time, while planning asks for
// them one by one in timeline order. A probe is mostly ffprobe starting up (loading its
// libraries), so a cut of many clips would otherwise spend seconds waiting for each in turn.
//
// Any thread may call Get; the probe function is called from the workers, several at once.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/media/media_info.h"

namespace vornak::render {

// Reads a file's media information (ffprobe). Must be safe to call from several threads at once.
using ProbeFunc = std::function<Result<MediaInfo>(const Context&, const std::string& path)>;

class ProbeAhead {
 public:
  // Starts probing `paths` (in order, each once) on `workers` threads.
  ProbeAhead(const Context& ctx, ProbeFunc probe, const std::vector<std::string>& paths, int workers);
  // Cancels the probes nobody asked for yet and waits for the running ones.
  ~ProbeAhead();
  ProbeAhead(const ProbeAhead&) = delete;
  ProbeAhead& operator=(const ProbeAhead&) = delete;

  // The probe of `path`: waited for when it was one of the paths given, otherwise made now.
  Result<MediaInfo> Get(const Context& ctx, const std::string& path);

 private:
  void work();

  ProbeFunc probe_;
  std::pair<Context, std::function<void()>> scope_;  // the probes' context and its cancel
  // One probe: answered by a worker, waited for by Get.
  struct Slot {
    std::promise<Result<MediaInfo>> answer;
    std::shared_future<Result<MediaInfo>> result = answer.get_future().share();
  };
  std::vector<std::string> order_;  // the paths, each once, in the order given
  std::map<std::string, Slot> slots_;
  std::atomic<size_t> next_{0};
  std::vector<std::jthread> workers_;  // last: started once everything above exists
};

// How many probes to run at once on this machine.
int probeWorkers();

}  // namespace vornak::render
