// What the proxy program's controller needs of the clip pipeline. The controller talks only to
// this interface, so it can run (and be tested) with a fake, and headless tools without any
// (nothing processing). The real one is Processor (processor.h).
#pragma once

#include <functional>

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
};

}  // namespace vornak
