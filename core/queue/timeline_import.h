// A timeline import waiting in the work queue ("queue.json" under "imports"): the edit an editor
// cut elsewhere, as clips of source ids and times, kept until every clip has reached the service
// and the edit has been rebuilt in the production's Cut Room. Plain values; the Queue guards them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/state_word.h"
#include "core/base/timefmt.h"
#include "core/timeline/timeline.h"

namespace vornak {

// Where an import is: only waiting ones are ever sent. The queue file keeps it as a word.
enum class ImportStatusKind {
  kWaiting,    // "waiting": for its clips, or for the service's next try
  kImporting,  // "importing": sent, no answer yet
  kDone,       // "done"
  kFailed,     // "failed"
  kOther,      // a word this version never writes, kept as read
};

inline constexpr std::array<KindWord<ImportStatusKind>, 4> kImportStatusWords = {{
    {ImportStatusKind::kWaiting, "waiting"},
    {ImportStatusKind::kImporting, "importing"},
    {ImportStatusKind::kDone, "done"},
    {ImportStatusKind::kFailed, "failed"},
}};

using ImportStatus = StateWord<ImportStatusKind, kImportStatusWords>;

// One clip of the edit; the same keys in the queue file and in the request to the service.
struct ImportClip {
  int64_t Track = 1;  // 1 main picture, 2 cutaway
  std::string SourceID;
  double In = 0, Out = 0, SeqStart = 0;  // seconds, rounded to milliseconds
  std::string Name;

  json ToJSON() const;
  void FromJSON(const json& j);
};

struct TimelineImport {
  std::string ID;
  int64_t ProductionID = 0;
  std::string Production;
  std::string Name;
  std::string App;  // "resolve", "fcp" or "premiere"
  std::vector<ImportClip> Clips;
  ImportStatus Status = ImportStatusKind::kWaiting;  // written to the file as its word
  std::string Detail;
  std::string ProjectURL;
  std::vector<std::string> Warnings;
  Time AddedAt;
  Time NextTry;  // zero until the service first asks to wait
  int64_t Attempts = 0;

  json ToJSON() const;
  void FromJSON(const json& j);
};

// Seconds rounded to milliseconds, halves away from zero for positive times: 1.2345 → 1.235.
double RoundMillis(double seconds);

// The largest request the service takes; an edit whose request would be larger is refused.
inline constexpr size_t kMostImportBytes = 1 << 20;

// What the service refuses, mended before anything is queued: a clip placed before the
// sequence's start, or starting before its media does, loses the part before (a clip with
// nothing left is left out). Answers one warning per kind of change, for the summary and the
// import's record.
std::vector<std::string> FitForService(Timeline& timeline);

// Fails, saying how to split it, when the edit's request would be larger than the service takes.
Status CheckImportSize(const Timeline& timeline);

}  // namespace vornak
