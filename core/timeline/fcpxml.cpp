#include "core/timeline/fcpxml.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/base/text.h"
#include "core/timeline/file_url.h"
#include "core/timeline/numbers.h"

namespace vornak::timeline {

namespace {
// A media file of the document's resources, by asset id.
struct fcpAsset {
  std::string src;  // local path, "" when the asset names no file
  std::string name;
  double start = 0;  // the media time at which the asset begins
  // Sound without picture: a clip of it is not a video clip, however it sits in the timeline.
  bool audioOnly = false;
};

// What an element shows: the asset it refers to and the media time where it starts.
struct MediaRef {
  std::string_view ref;
  double start = 0;
};

double timeAttr(xnode e, const char* name) { return parseRational(e.attr(name)); }

class FcpReader {
 public:
  // Final Cut Pro X 10.0 (FCPXML 1.0 to 1.2) keeps the resources inside each project rather than
  // at the top: those of the project being read are added after (and override) the top ones.
  void readAssets(xnode resources) {
    for (xnode a : resources.children()) {
      if (a.name() != "asset") continue;
      std::string_view location = a.attr("src");
      if (location.empty()) location = a.child("media-rep").attr("src");
      assets_[std::string(a.attr("id"))] =
          fcpAsset{fileURLToPath(location), std::string(a.attr("name")), timeAttr(a, "start"),
                   a.attr("hasAudio") == "1" && a.attr("hasVideo") != "1"};
    }
  }

  // Positions in the sequence count from its start timecode (Resolve starts at 3600s, one hour).
  void setSequenceStart(double tcStart) { tcStart_ = tcStart; }

  void readSpine(xnode spine) {
    for (xnode e : spine.children()) {
      std::string_view kind = e.name();
      double offset = timeAttr(e, "offset");
      if (kind == "gap") {
        addConnected(e, true, offset, timeAttr(e, "start"));
      } else if (kind == "asset-clip" || kind == "clip" || kind == "video" || kind == "sync-clip") {
        if (auto m = resolve(e)) {
          addClip(1, m->ref, e.attr("name"), m->start, timeAttr(e, "duration"), offset);
        } else {
          count(std::string(kind) + " without picture");
        }
        addConnected(e, false, offset, timeAttr(e, "start"));
      } else if (kind != "transition") {
        count(std::string(kind));
      }
    }
  }

  std::vector<TimelineClip> takeClips() { return std::move(clips_); }

  std::vector<std::string> tallyWarnings() const {
    std::vector<std::string> out;
    for (const auto& [label, n] : tally_)
      out.push_back(Sprintf("%d %s left out (Vornak imports video clips only).", n, label.c_str()));
    return out;
  }

 private:
  void count(const std::string& label) { ++tally_[label]; }

  std::optional<MediaRef> resolve(xnode e) const {
    std::string_view kind = e.name();
    if (kind == "asset-clip" || kind == "video") {
      MediaRef m{e.attr("ref"), 0};
      if (!e.attr("start").empty()) {
        m.start = timeAttr(e, "start");
      } else if (auto it = assets_.find(std::string(m.ref)); it != assets_.end()) {
        m.start = it->second.start;
      }
      return m;
    }
    if (kind != "clip" && kind != "sync-clip") return std::nullopt;
    double s = timeAttr(e, "start");
    // The clip's own media is its first child that resolves; children on a lane are items
    // connected to it, not its media.
    for (xnode c : e.children()) {
      if (!c.attr("lane").empty()) continue;
      if (c.name() == "spine") {
        for (xnode h : c.children())
          if (auto m = resolve(h)) return MediaRef{m->ref, m->start + (s - timeAttr(h, "offset"))};
        continue;
      }
      if (auto m = resolve(c)) return MediaRef{m->ref, m->start + (s - timeAttr(c, "offset"))};
    }
    return std::nullopt;
  }

  void addClip(int64_t track, std::string_view ref, std::string_view name, double mediaStart, double duration,
               double position) {
    auto it = assets_.find(std::string(ref));
    if (it == assets_.end() || it->second.src.empty()) {
      count("clip without a media file");
      return;
    }
    const fcpAsset& asset = it->second;
    if (asset.audioOnly) {
      count("audio-only clip");
      return;
    }
    double in = std::max(0.0, mediaStart - asset.start);
    if (duration <= 0.001) return;
    clips_.push_back(TimelineClip{track, asset.src, in, in + duration, position - tcStart_,
                                  name.empty() ? asset.name : std::string(name)});
  }

  // Items connected to a storyline element: above a gap they fill the main picture, above a clip
  // they are cutaways. Only direct children are read (not items inside connected storylines).
  void addConnected(xnode parent, bool gap, double parentOffset, double parentStart) {
    int64_t track = gap ? 1 : 2;
    for (xnode t : parent.children()) {
      auto lane = parseInteger(t.attr("lane"));
      if (!lane || *lane == 0) continue;
      if (*lane < 0) {
        count("audio-only clip below the timeline");
        continue;
      }
      double u = (timeAttr(t, "offset") - parentStart) + parentOffset;
      if (t.name() == "spine") {
        for (xnode a : t.children())
          if (auto m = resolve(a))
            addClip(track, m->ref, a.attr("name"), m->start, timeAttr(a, "duration"),
                    u + timeAttr(a, "offset"));
      } else if (auto m = resolve(t)) {
        addClip(track, m->ref, t.attr("name"), m->start, timeAttr(t, "duration"), u);
      } else if (t.name() == "title" || t.name() == "generator" || t.name() == "ref-clip") {
        count(std::string(t.name()));
      }
    }
  }

  std::unordered_map<std::string, fcpAsset> assets_;
  std::map<std::string, int> tally_;  // what was left out, by label
  std::vector<TimelineClip> clips_;
  double tcStart_ = 0;
};
}  // namespace

Result<Timeline> parseFCPXML(xnode root, std::string_view text) {
  Timeline t;
  t.App = text.find("DaVinci") != std::string_view::npos || text.find("Resolve") != std::string_view::npos
              ? "resolve"
              : "fcp";
  FcpReader reader;
  reader.readAssets(root.child("resources"));

  int projects = 0;
  xnode project, sequence;
  root.walk([&](xnode n) {
    if (n.name() != "project") return true;
    ++projects;
    if (!sequence) {
      t.Name = n.attr("name");
      project = n;
      sequence = n.child("sequence");
    }
    return false;
  });
  if (!sequence) return Fail("the FCPXML has no timeline in it — export a timeline, not just clips");
  reader.readAssets(project.child("resources"));
  if (projects > 1)
    t.Warnings.push_back(
        Sprintf("The file has %d timelines; Ostrel imported the first, “%s”.", projects, t.Name.c_str()));

  xnode spine = sequence.child("spine");
  if (!spine) return Fail("the timeline is empty");
  reader.setSequenceStart(timeAttr(sequence, "tcStart"));
  reader.readSpine(spine);

  t.Clips = reader.takeClips();
  for (std::string& w : reader.tallyWarnings()) t.Warnings.push_back(std::move(w));
  std::sort(t.Warnings.begin(), t.Warnings.end());
  return t;
}

}  // namespace vornak::timeline
