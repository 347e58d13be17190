/*
 * Converts between a clip's status and the text shown for it, using two tables: one of fixed
 * labels and one of labels with a number between a head and a tail. Label and FromLabel read the
 * same tables, so a reworded entry changes writing and reading together. A text that no entry
 * reproduces exactly is carried along untouched as kOther.
 */
#include "core/queue/clip_status.h"

#include <array>
#include <charconv>

#include "core/base/text.h"

namespace vornak {

namespace {

// The kinds whose label carries a number, written between a fixed head and tail.
struct Counted {
  StatusKind kind;
  std::string_view head, tail;
};
constexpr std::array<Counted, 3> kCounted = {{
    {StatusKind::kMakingProxy, "Making proxy ", "%"},
    {StatusKind::kUploading, "Uploading ", "%"},
    {StatusKind::kRetrying, "Retrying (", ")…"},
}};

// The kinds whose label is one fixed text.
struct Fixed {
  StatusKind kind;
  std::string_view label;
};
constexpr std::array<Fixed, 10> kFixed = {{
    {StatusKind::kWaiting, "Waiting"},
    {StatusKind::kReading, "Reading"},
    {StatusKind::kAnalysing, "Listening for sound and shot changes"},
    {StatusKind::kReserving, "Reserving upload"},
    {StatusKind::kRecordingDetails, "Recording camera details"},
    {StatusKind::kInVornak, "In Vornak"},
    {StatusKind::kProxyMade, "Proxy made"},
    {StatusKind::kFailed, "Failed"},
    {StatusKind::kPaused, "Paused"},
    {StatusKind::kSignInNeeded, "Sign in to continue"},
}};

}  // namespace

std::string ClipStatus::Label() const {
  if (Kind == StatusKind::kOther) return Text;
  for (const Fixed& f : kFixed)
    if (f.kind == Kind) return std::string(f.label);
  // The pieces are string_views, which promise no terminating zero, hence the explicit lengths.
  for (const Counted& c : kCounted)
    if (c.kind == Kind)
      return Sprintf("%.*s%lld%.*s", int(c.head.size()), c.head.data(), (long long)Number, int(c.tail.size()),
                     c.tail.data());
  // Reached by kNone, whose label is empty; FromLabel turns an empty text back into it.
  return {};
}

ClipStatus ClipStatus::FromLabel(std::string_view label) {
  if (label.empty()) return {};
  for (const Fixed& f : kFixed)
    if (f.label == label) return {f.kind};
  for (const Counted& c : kCounted) {
    // The size test demands at least one character between head and tail: "Uploading %" is exactly
    // as long as both together and is passed over.
    if (!label.starts_with(c.head) || !label.ends_with(c.tail) ||
        label.size() <= c.head.size() + c.tail.size())
      continue;
    std::string_view digits = label.substr(c.head.size(), label.size() - c.head.size() - c.tail.size());
    int64_t n = 0;
    // from_chars reads "07" as 7 and stops early at "5x", so the number counts only if it used up
    // all the digits and its label gives the same text again. Overflow is reported in ec.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    ClipStatus counted{c.kind, n};
    // "Uploading 07%" or "Uploading +7%" is not a text this version writes: keep it as it is.
    if (ec == std::errc() && end == digits.data() + digits.size() && counted.Label() == label) return counted;
  }
  ClipStatus other(StatusKind::kOther);
  other.Text = label;
  return other;
}

bool ClipStatus::Held() const {
  return Kind == StatusKind::kWaiting || Kind == StatusKind::kPaused || Kind == StatusKind::kSignInNeeded;
}

}  // namespace vornak
