// What the pipeline last said about a clip. The item's "status" text, shown on the page and kept in
// the queue file, is made from it in one place (Label); every decision about a clip reads the kind,
// so rewording a label never changes how a clip is counted or treated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vornak {

enum class StatusKind {
  kNone,              // "": nothing said yet (the page shows a default for the stage)
  kWaiting,           // "Waiting": not started yet, or interrupted and loaded again
  kReading,           // "Reading": probing the camera file
  kMakingProxy,       // "Making proxy N%"
  kAnalysing,         // "Listening for sound and shot changes"
  kReserving,         // "Reserving upload"
  kUploading,         // "Uploading N%"
  kRecordingDetails,  // "Recording camera details"
  kInVornak,          // "In Vornak": done
  kProxyMade,         // "Proxy made": done in local-only mode
  kRetrying,          // "Retrying (N)…": the N-th error; the worker waits before trying again
  kFailed,            // "Failed": set aside after the third error
  kPaused,            // "Paused": the worker was stopped while on this clip
  kSignInNeeded,      // "Sign in to continue": the service said the user is signed out
  kOther,             // a text this version never writes (a hand-edited or older file's), kept as read
};

struct ClipStatus {
  ClipStatus() = default;
  // Not explicit: a status is written as {StatusKind::kPaused} or {StatusKind::kUploading, 40}.
  ClipStatus(StatusKind kind, int64_t number = 0) : Kind(kind), Number(number) {}

  StatusKind Kind = StatusKind::kNone;
  int64_t Number = 0;  // the percent of kMakingProxy and kUploading, the attempt of kRetrying
  std::string Text;    // kOther only

  // The text users see and the queue file keeps.
  std::string Label() const;
  // The status whose Label is exactly `label`; any other text becomes kOther holding it.
  static ClipStatus FromLabel(std::string_view label);
  // Held up rather than worked on: waiting its turn, paused, or waiting for a sign-in.
  bool Held() const;

  friend bool operator==(const ClipStatus&, const ClipStatus&) = default;
};

}  // namespace vornak
