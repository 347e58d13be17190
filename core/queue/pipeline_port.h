// What the proxy program's controller needs of the clip pipeline. The controller talks only to
// this interface, so it can run (and be tested) with a fake, and headless tools without any
// (nothing processing). The real one is Processor (processor.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/timeline/timeline.h"

namespace vornak {

class Queue;

// Thread-safety: Start, Pause and Running may be called from any thread and return at once.
class PipelinePort {
 public:
  virtual ~PipelinePort() = default;
  // Called once by the controller, before any Start, with its queue and its state push; the
  // pipeline works on that queue and calls on_change after every visible change.
  virtual void Attach(Queue& queue, std::function<void()> on_change) {
    (void)queue;
    (void)on_change;
  }
  virtual void Start() = 0;
  virtual void Pause() = 0;
  virtual bool Running() const = 0;
  // Pauses and returns once the pipeline no longer touches the queue or calls on_change: the
  // controller calls it before its queue goes away.
  virtual void Stop() {}
  // Queues the timeline's media the service lacks as clips, and the edit as an import that the
  // pipeline sends once they have arrived; answers (clips queued, clips already there).
  virtual Result<std::pair<int64_t, int64_t>> QueueTimeline(const Context& ctx, const Timeline& timeline,
                                                            int64_t production_id,
                                                            const std::string& production_title) {
    (void)ctx, (void)timeline, (void)production_id, (void)production_title;
    return Fail("timelines cannot be imported here");
  }
};

}  // namespace vornak
