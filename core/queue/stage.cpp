#include "core/queue/stage.h"

namespace vornak {

bool Finished(const Stage& s) {
  switch (s.kind()) {
    case StageKind::kDone:
    case StageKind::kLocal:
    case StageKind::kFailed:
    case StageKind::kDuplicate:
      return true;
    case StageKind::kQueued:
    case StageKind::kProbed:
    case StageKind::kProxied:
    case StageKind::kAnalysed:
    case StageKind::kReserved:
    case StageKind::kUploaded:
    case StageKind::kOther:  // picked, and set aside as a stage the worker does not know
      return false;
  }
  return false;
}

bool InVornak(const Stage& s) { return s == StageKind::kDone || s == StageKind::kDuplicate; }

}  // namespace vornak
