/*
 * Turns a list of clips into FCPXML text in one pass. ExportFCPXML numbers each clip it keeps,
 * finds or adds its format, and appends to two buffers, one for assets and one for event entries.
 * The parts are joined at the end, because the formats stand first in the document but are
 * complete only after the last clip. Times are held as whole frame counts and written as fractions
 * of a second, and text from the caller goes through appendAttr, which escapes it.
 */
#include "core/timeline/fcpxml_export.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/utf8.h"
#include "core/timeline/file_url.h"

namespace vornak {

namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();

// Halves away from zero; values beyond what a frame count can be stop at a bound instead of
// overflowing (a damaged queue file can hold any number).
int64_t roundFrames(double v) {
  // The negated comparison sends NaN here too; callers then see a value below 1 and use their
  // fallback, one frame or a rate of 25.
  if (!(v > -9e15)) return -kMaxInt;
  if (!(v < 9e15)) return kMaxInt;
  return std::llround(v);
}

// Overflow gives kMaxInt, which is the right bound only for factors of the same sign; frameTime is
// called with den and frames of at least 1.
int64_t mulSat(int64_t a, int64_t b) {
  int64_t out;
  return __builtin_mul_overflow(a, b, &out) ? kMaxInt : out;
}

// Follows the character ranges of XML 1.0: U+0001, the surrogates, U+FFFE and U+FFFF fail, and
// appendEscaped replaces what fails.
bool xmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         c >= 0x10000;
}

// What a character that cannot stand as itself inside a double-quoted attribute is written as,
// or nullptr.
const char* entity(char32_t c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    // Tabs and line breaks become references because an XML parser turns raw ones inside an
    // attribute into spaces.
    case '\t':
      return "&#x9;";
    case '\n':
      return "&#xA;";
    case '\r':
      return "&#xD;";
    default:
      return nullptr;
  }
}

// Text for an attribute value between double quotes.
void appendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Most names are plain ASCII: copied as they are, a run at a time.
    size_t plain = i;
    while (plain < s.size() && static_cast<unsigned char>(s[plain]) >= 0x20 &&
           static_cast<unsigned char>(s[plain]) < 0x80 &&
           entity(static_cast<unsigned char>(s[plain])) == nullptr)
      ++plain;
    out.append(s.substr(i, plain - i));
    if ((i = plain) == s.size()) break;
    UTF8Char ch = DecodeUTF8(s, i);
    if (ch.size == 0 || !xmlChar(ch.code_point)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Bytes that do not decode can have size 0; stepping over one byte keeps the loop moving.
      i += ch.size == 0 ? 1 : ch.size;
      continue;
    }
    if (const char* e = entity(ch.code_point))
      out += e;
    else
      out.append(s.substr(i, ch.size));
    i += ch.size;
  }
}

void cat(std::string& out, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) out.append(p);
}

// " name=\"value\"" with the value escaped.
void appendAttr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendEscaped(out, value);
  out += '"';
}

// A time of `frames` frames at num/den frames per second: "(den × frames)/num s".
std::string frameTime(int64_t frames, int64_t num, int64_t den) {
  // For example, 107942 frames at 30000/1001 give "108049942/30000s", exact where decimal seconds
  // would be rounded.
  return std::to_string(mulSat(den, frames)) + "/" + std::to_string(num) + "s";
}

struct Format {
  std::string id, frameDuration;
  int64_t width = 0, height = 0;
};

// Whole non-negative decimal number with an optional "+", or nullopt.
std::optional<int64_t> timecodeField(std::string_view f) {
  if (f.starts_with('+')) f.remove_prefix(1);
  if (f.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overflow counts as no number, so a field of twenty nines makes the whole timecode count as
    // 0.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return std::nullopt;
  }
  return v;
}

}  // namespace

int64_t TimecodeFrames(std::string_view timecode, double fps) {
  int64_t fields[4];
  size_t count = 0, start = 0;
  // Runs one step past the end so that the last field is closed like the others. Empty fields are
  // skipped, so "::01::00:00:00" still has four.
  for (size_t i = 0; i <= timecode.size(); ++i) {
    if (i < timecode.size() && timecode[i] != ':' && timecode[i] != ';' && timecode[i] != '.') continue;
    if (i > start) {
      auto v = timecodeField(timecode.substr(start, i - start));
      // The count is checked before the store, so a fifth field cannot write past the array.
      if (!v || count == 4) return 0;
      fields[count++] = *v;
    }
    start = i + 1;
  }
  if (count != 4) return 0;
  int64_t rate = roundFrames(fps);
  if (rate < 1) rate = 25;
  int64_t n = fields[0];
  // Hours become minutes, seconds, then frames: "00:59:58;02" at rate 30 is (59 × 60 + 58) × 30 +
  // 2 = 107942. Each step is checked, and an overflow gives 0.
  if (__builtin_mul_overflow(n, 60, &n) || __builtin_add_overflow(n, fields[1], &n) ||
      __builtin_mul_overflow(n, 60, &n) || __builtin_add_overflow(n, fields[2], &n) ||
      __builtin_mul_overflow(n, rate, &n) || __builtin_add_overflow(n, fields[3], &n))
    return 0;
  return n;
}

Result<std::string> ExportFCPXML(const std::vector<ExportClip>& clips, std::string_view eventName,
                                 bool proxies) {
  std::vector<Format> formats;
  // By rate and picture size, the text "num/den wxh" as numbers.
  std::map<std::array<int64_t, 4>, size_t> formatByKey;
  std::string assets, events;
  // About what each clip takes, so that 10 000 clips are written without regrowing.
  assets.reserve(clips.size() * 320);
  events.reserve(clips.size() * 240);
  int64_t written = 0;
  for (const ExportClip& c : clips) {
    const std::string& media = proxies ? c.ProxyPath : c.Path;
    if (!c.Info || media.empty()) continue;
    const MediaInfo& info = *c.Info;
    int64_t num = info.FrameRateNum, den = info.FrameRateDen;
    // The rate is replaced as a pair and before the lookup, so these clips share a format with
    // real 25/1 clips of the same picture size.
    if (num < 1 || den < 1) num = 25, den = 1;

    // The index stored is the size before the push, which keeps map and vector in step. Rates are
    // compared as written: 25/1 and 50/2 get separate formats.
    auto [at, added] = formatByKey.try_emplace({num, den, info.Width, info.Height}, formats.size());
    if (added)
      formats.push_back({"r" + std::to_string(formats.size() + 1),
                         std::to_string(den) + "/" + std::to_string(num) + "s", info.Width, info.Height});
    const std::string& format = formats[at->second].id;

    // The division first, then the product: 10.02 s at 25/1 is 250.5 frames, written as 251.
    int64_t frames = roundFrames(info.Duration * (double(num) / double(den)));
    if (frames < 1) frames = 1;
    int64_t startFrames = TimecodeFrames(info.Timecode, double(num) / double(den));
    std::string start = startFrames == 0 ? "0s" : frameTime(startFrames, num, den);
    std::string duration = frameTime(frames, num, den);
    // Counts written clips, not input ones, so skipped clips leave no gap. The asset-clip's ref
    // repeats this id to point at its asset.
    std::string id = "a" + std::to_string(++written);

    bool sound = info.HasAudio || info.AudioChannels > 0;
    std::string channels = std::to_string(info.AudioChannels < 1 ? 2 : info.AudioChannels);

    cat(assets, {"    <asset id=\"", id, "\""});
    appendAttr(assets, "name", c.Name);
    cat(assets,
        {" start=\"", start, "\" duration=\"", duration, "\" hasVideo=\"1\" format=\"", format, "\""});
    if (sound)
      cat(assets,
          {" hasAudio=\"1\" audioSources=\"1\" audioChannels=\"", channels, "\" audioRate=\"48000\""});
    // The asset's opening tag stays open until here so that the sound attributes can be left out.
    assets += ">\n      <media-rep kind=\"original-media\"";
    appendAttr(assets, "src", FileURL(media));
    assets += "/>\n    </asset>\n";

    cat(events, {"      <asset-clip ref=\"", id, "\""});
    appendAttr(events, "name", c.Name);
    cat(events,
        {" start=\"", start, "\" duration=\"", duration, "\" format=\"", format, "\" tcFormat=\"NDF\">\n"});
    if (!c.CardLabel.empty()) {
      cat(events, {"        <keyword start=\"", start, "\" duration=\"", duration, "\""});
      appendAttr(events, "value", c.CardLabel);
      events += "/>\n";
    }
    events += "      </asset-clip>\n";
  }
  if (written == 0) return Fail("none of these clips have been read yet");

  std::string doc;
  doc.reserve(assets.size() + events.size() + formats.size() * 96 + eventName.size() + 256);
  doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.9\">\n";
  doc += "  <resources>\n";
  for (const Format& f : formats)
    cat(doc, {"    <format id=\"", f.id, "\" frameDuration=\"", f.frameDuration, "\" width=\"",
              std::to_string(f.width), "\" height=\"", std::to_string(f.height), "\"/>\n"});
  doc += assets;
  doc += "  </resources>\n  <library>\n    <event";
  appendAttr(doc, "name", eventName);
  doc += ">\n";
  doc += events;
  doc += "    </event>\n  </library>\n</fcpxml>\n";
  return doc;
}

}  // namespace vornak
