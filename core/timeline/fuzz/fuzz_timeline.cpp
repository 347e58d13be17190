// libFuzzer target for timeline reading: any bytes as a timeline document. Besides the
// sanitizers' checks it holds the reader to its promises: the strict parser accepts whatever the
// lenient reader writes, and a timeline that comes out has clips on track 1 or 2 with finite
// times, sorted, and text fit for JSON. Built and run by scripts/fuzz-timeline only.
#include <cmath>
#include <cstdint>
#include <pugixml.hpp>
#include <string_view>

#include "core/base/text.h"
#include "core/timeline/file_url.h"
#include "core/timeline/numbers.h"
#include "core/timeline/timeline.h"
#include "core/timeline/xnode.h"

namespace {
void require(bool ok) {
  if (!ok) __builtin_trap();
}

bool jsonText(const std::string& s) { return vornak::ValidUTF8(s) && s.find('\0') == std::string::npos; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornak;
  using namespace vornak::timeline;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto normal = normalizeXML(text)) {
    pugi::xml_document doc;
    require(bool(doc.load_buffer(normal->data(), normal->size(), pugi::parse_escapes | pugi::parse_eol,
                                 pugi::encoding_utf8)));
  }

  if (auto t = parseTimelineText(text, "fuzz.fcpxml")) {
    require(!t->Clips.empty() && jsonText(t->Name));
    require(t->App == "fcp" || t->App == "resolve" || t->App == "premiere");
    for (size_t i = 0; i < t->Clips.size(); ++i) {
      const TimelineClip& c = t->Clips[i];
      require(c.Track == 1 || c.Track == 2);
      require(std::isfinite(c.In) && std::isfinite(c.Out) && std::isfinite(c.SeqStart));
      require(c.In >= 0 && c.Out > c.In);
      require(!c.Path.empty() && jsonText(c.Path) && jsonText(c.Name));
      if (i > 0) {
        const TimelineClip& p = t->Clips[i - 1];
        require(p.Track < c.Track || (p.Track == c.Track && p.SeqStart <= c.SeqStart));
      }
    }
    for (const std::string& w : t->Warnings) require(jsonText(w));
  }

  // The same bytes as a media location and as a time.
  std::string path = fileURLToPath(text);
  require(path.empty() || jsonText(path));
  require(std::isfinite(parseRational(text)));
  return 0;
}
