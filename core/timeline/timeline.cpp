#include "core/timeline/timeline.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>

#include "core/base/text.h"
#include "core/timeline/fcpxml.h"
#include "core/timeline/xmeml.h"
#include "core/timeline/xnode.h"
#include "platform/file.h"

namespace vornak {

namespace {
constexpr size_t kMaxTimelineBytes = 64 << 20;
constexpr const char* kChooseTimeline =
    "choose an .fcpxml (DaVinci Resolve or Final Cut Pro) or an XML exported for Premiere Pro / Final Cut "
    "Pro 7";

// At most limit bytes of the file; the rest is not read. A FIFO or a device is refused, never
// waited on.
Result<std::string> readPrefix(const std::string& path, size_t limit) {
  auto f = File::OpenRead(path);
  if (!f) return Fail("open " + path + ": " + f.error().Message());
  // Read straight into the text, sized to the file when its size is known.
  auto size = f->Size();
  std::string text(!size ? size_t(1) << 16 : size_t(std::min<int64_t>(*size, int64_t(limit))) + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used >= limit) break;
      text.resize(std::min(limit, used * 2));
    }
    auto n = f->Read(std::span(text.data() + used, std::min(text.size(), limit) - used));
    if (!n) return Fail("read " + path + ": " + n.error().Message());
    used += *n;
    if (*n == 0) break;
  }
  text.resize(used);
  return text;
}

// A media path the timeline gives relative to itself, made absolute against the timeline's
// folder; absolute paths (this system's or Windows') are left as they are.
std::string besideTimeline(const std::filesystem::path& folder, std::string path) {
  const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  if (path.empty() || path.starts_with('/') || path.starts_with('\\') || drive) return path;
  std::replace(path.begin(), path.end(), '\\', '/');
  return (folder / path).lexically_normal().string();
}

// "…/Info.fcpxml" -> "Info": the file name up to its last ".".
std::string documentStem(std::string_view name) {
  if (size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

bool finiteTimes(const TimelineClip& c) {
  return std::isfinite(c.In) && std::isfinite(c.Out) && std::isfinite(c.SeqStart);
}
}  // namespace

Result<Timeline> ParseTimeline(const std::string& path) {
  std::string file = path;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) file = (std::filesystem::path(path) / "Info.fcpxml").string();
  auto text = readPrefix(file, kMaxTimelineBytes);
  if (!text) return std::unexpected(text.error());
  auto read = timeline::parseTimelineText(*text, file);
  if (!read) return read;
  const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
  for (TimelineClip& c : read->Clips) c.Path = besideTimeline(folder, std::move(c.Path));
  return read;
}

namespace timeline {

Result<Timeline> parseTimelineText(std::string_view text, std::string_view documentName) {
  auto doc = decodeXML(text);
  if (!doc)
    return Fail(Error("this file isn't a timeline Ostrel can read: " + doc.error().Message(), doc.error()));
  xnode root = doc->root();
  Result<Timeline> read;
  if (root.name() == "xmeml") {
    read = parseXMEML(root);
  } else if (root.name() == "fcpxml") {
    read = parseFCPXML(root, text);
  } else {
    return Fail(kChooseTimeline);
  }
  if (!read) return read;
  Timeline& t = *read;

  // Times so large that their sums overflow cannot place a clip; they never reach the sort.
  auto bad =
      std::remove_if(t.Clips.begin(), t.Clips.end(), [](const TimelineClip& c) { return !finiteTimes(c); });
  if (size_t n = size_t(t.Clips.end() - bad); n > 0) {
    t.Clips.erase(bad, t.Clips.end());
    t.Warnings.push_back(Sprintf("%zu clips with times out of range left out.", n));
  }
  if (t.Clips.empty()) return Fail("the timeline has no video clips that point at media files");
  if (t.Name.empty()) t.Name = documentStem(documentName);
  std::stable_sort(t.Clips.begin(), t.Clips.end(), [](const TimelineClip& a, const TimelineClip& b) {
    return a.Track != b.Track ? a.Track < b.Track : a.SeqStart < b.SeqStart;
  });
  return read;
}

}  // namespace timeline
}  // namespace vornak
