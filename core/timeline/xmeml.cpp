#include "core/timeline/xmeml.h"

#include <cmath>
#include <unordered_map>

#include "core/base/text.h"
#include "core/timeline/file_url.h"
#include "core/timeline/numbers.h"

namespace vornak::timeline {

namespace {
bool isFalse(const std::string& s) { return ToLower(s) == "false"; }
double number(xnode e) { return parseDecimal(e.text()).value_or(0); }

// Frames per second of a `rate` element, or 0.
double rateOf(xnode rate) {
  if (!rate) return 0;
  double timebase = parseDecimal(rate.text({"timebase"})).value_or(0);
  if (!(timebase > 0)) return 0;
  // Multiply first: timebase 30 gives exactly 30000/1001.
  double fps = ToLower(rate.text({"ntsc"})) == "true" ? timebase * 1000 / 1001 : timebase;
  return std::isfinite(fps) ? fps : 0;
}

// The first child of each name a clipitem is read by, found in one pass over its children (a
// Premiere clipitem has twenty or more).
struct ClipFields {
  xnode enabled, file, rate, in, out, start, end, name;

  explicit ClipFields(xnode item) {
    for (xnode c : item.children()) {
      std::string_view n = c.name();
      xnode* slot = n == "enabled" ? &enabled
                    : n == "file"  ? &file
                    : n == "rate"  ? &rate
                    : n == "in"    ? &in
                    : n == "out"   ? &out
                    : n == "start" ? &start
                    : n == "end"   ? &end
                    : n == "name"  ? &name
                                   : nullptr;
      if (slot && !*slot) *slot = c;
    }
  }
};
}  // namespace

double xmRate(xnode element) { return rateOf(element.child("rate")); }

Result<Timeline> parseXMEML(xnode root) {
  Timeline t;
  t.App = "premiere";

  xnode sequence;
  root.walk([&](xnode n) {
    if (sequence) return false;
    if (n.name() == "sequence") {
      sequence = n;
      return false;
    }
    return true;
  });
  if (!sequence) return Fail("the XML has no sequence in it");
  t.Name = sequence.text({"name"});
  double seqRate = xmRate(sequence);
  if (seqRate <= 0) seqRate = 25;

  // Media files by id. A file element without a path refers back to an earlier full one.
  std::unordered_map<std::string, std::string> files;
  root.walk([&](xnode n) {
    if (n.name() == "file") {
      std::string_view id = n.attr("id");
      std::string url = n.text({"pathurl"});
      if (!id.empty() && !url.empty()) files[std::string(id)] = fileURLToPath(url);
    }
    return true;
  });

  xnode video = sequence.child("media").child("video");
  if (!video) return Fail("the sequence has no video tracks");

  int leftOut = 0;
  int trackNumber = 0;
  for (xnode track : video.children()) {
    if (track.name() != "track") continue;
    ++trackNumber;  // disabled tracks keep their number
    if (isFalse(track.text({"enabled"}))) continue;
    double previousEnd = 0;
    for (xnode item : track.children()) {
      if (item.name() == "generatoritem") {
        ++leftOut;
        continue;
      }
      if (item.name() != "clipitem") continue;
      ClipFields f(item);
      if (isFalse(f.enabled.text())) continue;
      auto found = f.file ? files.find(std::string(f.file.attr("id"))) : files.end();
      if (found == files.end() || found->second.empty()) {
        ++leftOut;
        continue;
      }
      double clipRate = rateOf(f.rate);
      if (clipRate <= 0) clipRate = seqRate;
      double in = number(f.in), out = number(f.out), start = number(f.start), end = number(f.end);
      // A start of -1 marks a clip that begins under a transition: it follows the previous one.
      double position = start < 0 ? previousEnd : start / seqRate;
      double duration =
          end >= 0 && start >= 0 && end > start ? (end - start) / seqRate : (out - in) / clipRate;
      if (duration <= 0 || in < 0) continue;
      double inSeconds = in / clipRate;
      t.Clips.push_back(TimelineClip{trackNumber == 1 ? 1 : 2, found->second, inSeconds, duration + inSeconds,
                                     position, f.name.text()});
      previousEnd = position + duration;
    }
  }
  if (leftOut > 0)
    t.Warnings.push_back(Sprintf(
        "%d titles, generators or clips without media left out (Vornak imports video clips only).", leftOut));
  return t;
}

}  // namespace vornak::timeline
