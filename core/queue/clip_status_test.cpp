#include "core/queue/clip_status.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

// Every label the pipeline writes reads back as the kind that made it, and makes the same text
// again: the queue file keeps its bytes across a load and a save.
TEST(ClipStatus, EveryLabelReadsBackAsItsKind) {
  const struct {
    ClipStatus status;
    const char* label;
  } cases[] = {
      {{StatusKind::kNone}, ""},
      {{StatusKind::kWaiting}, "Waiting"},
      {{StatusKind::kReading}, "Reading"},
      {{StatusKind::kMakingProxy, 0}, "Making proxy 0%"},
      {{StatusKind::kMakingProxy, 99}, "Making proxy 99%"},
      {{StatusKind::kAnalysing}, "Listening for sound and shot changes"},
      {{StatusKind::kReserving}, "Reserving upload"},
      {{StatusKind::kUploading, 100}, "Uploading 100%"},
      {{StatusKind::kRecordingDetails}, "Recording camera details"},
      {{StatusKind::kInVornak}, "In Vornak"},
      {{StatusKind::kProxyMade}, "Proxy made"},
      {{StatusKind::kRetrying, 2}, "Retrying (2)…"},
      {{StatusKind::kFailed}, "Failed"},
      {{StatusKind::kPaused}, "Paused"},
      {{StatusKind::kSignInNeeded}, "Sign in to continue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.status.Label(), c.label);
    EXPECT_EQ(ClipStatus::FromLabel(c.label), c.status);
  }
}

// A text no kind makes exactly is kept as it was read and counts as nothing the pipeline says.
TEST(ClipStatus, OtherTextsAreKeptAsRead) {
  for (const char* text :
       {"Uploading 07%", "Uploading +7%", "Uploading %", "Uploading 5", "Making proxy x%", "Retrying (1)...",
        "waiting", "Paused ", "Uploading 99999999999999999999%", "Already in Vornak"}) {
    SCOPED_TRACE(text);
    ClipStatus s = ClipStatus::FromLabel(text);
    EXPECT_EQ(s.Kind, StatusKind::kOther);
    EXPECT_EQ(s.Label(), text);
    EXPECT_FALSE(s.Held());
  }
}

TEST(ClipStatus, HeldOnlyWhileWaitingPausedOrSignedOut) {
  const struct {
    StatusKind kind;
    bool held;
  } cases[] = {
      {StatusKind::kNone, false},        {StatusKind::kWaiting, true},   {StatusKind::kPaused, true},
      {StatusKind::kSignInNeeded, true}, {StatusKind::kRetrying, false}, {StatusKind::kUploading, false},
      {StatusKind::kReading, false},     {StatusKind::kFailed, false},   {StatusKind::kInVornak, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    EXPECT_EQ(ClipStatus{c.kind}.Held(), c.held);
  }
}

}  // namespace
}  // namespace vornak
