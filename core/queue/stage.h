// Where a clip is in the pipeline. The queue file keeps it as a word ("stage", and the stage a
// failed clip resumes from, "resume_stage").
#pragma once

#include <array>

#include "core/base/state_word.h"

namespace vornak {

enum class StageKind {
  kQueued,     // "queued": added, not read yet
  kProbed,     // "probed": read, no proxy yet
  kProxied,    // "proxied": proxy made, not analysed
  kAnalysed,   // "analysed": shot and sound marks made, no upload reserved
  kReserved,   // "reserved": upload reserved, proxy not all sent
  kUploaded,   // "uploaded": proxy sent, camera details not recorded
  kDone,       // "done": in Vornak
  kLocal,      // "local": proxy made in local-only mode
  kFailed,     // "failed": set aside after its errors
  kDuplicate,  // "duplicate": Vornak already held it
  kOther,      // a word this version never writes, kept as read
};

inline constexpr std::array<KindWord<StageKind>, 10> kStageWords = {{
    {StageKind::kQueued, "queued"},
    {StageKind::kProbed, "probed"},
    {StageKind::kProxied, "proxied"},
    {StageKind::kAnalysed, "analysed"},
    {StageKind::kReserved, "reserved"},
    {StageKind::kUploaded, "uploaded"},
    {StageKind::kDone, "done"},
    {StageKind::kLocal, "local"},
    {StageKind::kFailed, "failed"},
    {StageKind::kDuplicate, "duplicate"},
}};

using Stage = StateWord<StageKind, kStageWords>;

// Done, local, failed and duplicate are finished: the pipeline never picks them.
bool Finished(const Stage& s);

// In Vornak: uploaded here, or already held there.
bool InVornak(const Stage& s);

}  // namespace vornak
