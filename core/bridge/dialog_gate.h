// One dialog per window at a time. A page can ask for dialogs faster than anyone answers them:
// a request while one is open is refused with a sentence saying why, rather than stacking dialogs
// up or answering as if the user had cancelled.
//
// Any thread.
#pragma once

#include <atomic>
#include <type_traits>

#include "core/base/error.h"

namespace vornak {

inline const Error kAnotherDialogOpen("another dialog is open — finish it first");

class DialogGate {
 public:
  // Runs `show`, which opens a dialog and returns its answer, unless another dialog is open.
  template <typename Show>
  Result<std::invoke_result_t<Show>> Run(Show&& show) {
    if (open_.exchange(true)) return Fail(kAnotherDialogOpen);
    struct Closed {
      std::atomic<bool>& open;
      ~Closed() { open = false; }
    } closed{open_};
    return show();
  }

 private:
  std::atomic<bool> open_ = false;
};

}  // namespace vornak
