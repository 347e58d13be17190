/*
 * Runs ffprobe on a clip and turns its JSON report into a MediaInfo. Probe joins the two halves:
 * ProbeOutput starts the process and returns its output, and ProbeReport reads that text without
 * touching the file. Unreadable single values become 0 or empty on the way, and only at the end
 * does ProbeReport refuse a clip that lacks a picture or a duration.
 */
#include "core/media/probe.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <initializer_list>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/timefmt.h"
#include "core/media/process.h"

namespace vornak {

namespace {

// A decimal number filling the whole text, or 0 ("N/A", empty, garbage, not finite).
double Decimal(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must reach the end of the text, so "12.5s" gives 0. from_chars also accepts "inf"
  // and "nan", hence the check for a finite value.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

// The trimmed value of the first tag named like any of `names` (ignoring case) that is not blank.
std::string Tag(const json* tags, std::initializer_list<std::string_view> names) {
  if (!tags || !tags->is_object()) return {};
  // The order of the tags decides, not the order of `names`, and a blank value does not end the
  // search.
  for (const auto& [key, value] : tags->items()) {
    if (!value.is_string()) continue;
    std::string lower = ToLower(key);
    if (std::none_of(names.begin(), names.end(), [&](std::string_view n) { return lower == ToLower(n); }))
      continue;
    std::string v = TrimSpace(value.get<std::string>());
    if (!v.empty()) return v;
  }
  return {};
}

// hh:mm:ss followed by ":", ";" or "." and ff.
bool ValidTimecode(std::string_view tc) {
  // The length is checked first because the lines below index up to 10.
  if (tc.size() != 11) return false;
  for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10})
    if (tc[i] < '0' || tc[i] > '9') return false;
  return tc[2] == ':' && tc[5] == ':' && (tc[8] == ':' || tc[8] == ';' || tc[8] == '.');
}

// "YYYY-MM-DD hh:mm:ss" in UTC, or "" when the text is not an RFC 3339 time.
std::string RecordingTime(const std::string& text) {
  auto t = ParseRFC3339(text);
  // A zero time counts as unknown.
  if (!t || t->IsZero()) return {};
  using namespace std::chrono;
  // Rounds down, not towards zero, so times before 1970 land on the right day: one second before
  // it is 1969-12-31 23:59:59.
  auto secs = floor<seconds>(t->point());
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return Sprintf("%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                 int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
}

// Object returns a reference, so its fallback has to outlive the call.
const json kEmpty = json::object();

const json& Object(const json& parent, std::string_view key) {
  const json* m = Member(parent, key);
  return m && m->is_object() ? *m : kEmpty;
}

}  // namespace

std::pair<int64_t, int64_t> parseRate(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {0, 0};
  auto whole = [](std::string_view s, int64_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Needs the whole part to be a number above 0, so "0/0" and "25/1x" both end as {0, 0} and
    // callers never divide by zero.
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out > 0;
  };
  int64_t num = 0, den = 0;
  if (!whole(text.substr(0, slash), num) || !whole(text.substr(slash + 1), den)) return {0, 0};
  return {num, den};
}

Result<MediaInfo> ProbeReport(std::string_view report_json, std::string_view file_name) {
  auto parsed = ParseJSON(report_json);
  if (!parsed) return Fail(parsed.error());
  // `format`, like the pointers in `kept`, refers into *parsed, which must therefore live until
  // the function ends.
  const json& format = Object(*parsed, "format");
  MediaInfo info;
  info.Duration = Decimal(GetString(format, "duration"));

  std::vector<const json*> kept;  // the streams that may carry the timecode
  const json* streams = Member(*parsed, "streams");
  if (streams && streams->is_array()) {
    for (const json& st : *streams) {
      if (!st.is_object()) continue;
      std::string type = GetString(st, "codec_type");
      if (type == "video") {
        // Cover art is a picture stream too, but not the clip's picture.
        if (info.HasVideo || GetInt(Object(st, "disposition"), "attached_pic") == 1) continue;
        info.HasVideo = true;
        info.Width = GetInt(st, "width");
        info.Height = GetInt(st, "height");
        info.Codec = GetString(st, "codec_name");
        auto [num, den] = parseRate(GetString(st, "r_frame_rate"));
        // r_frame_rate is the container's base rate: a time base like 90000/1 says nothing
        // about the frames, and the average rate is then the better guess.
        auto [avg_num, avg_den] = parseRate(GetString(st, "avg_frame_rate"));
        // 90000/1 with an average of 30000/1001 becomes 30000/1001, while 50/1 stays whatever the
        // average. Without a usable average the base rate is kept.
        if (avg_num > 0 && (num == 0 || double(num) / double(den) > 200)) num = avg_num, den = avg_den;
        info.FrameRateNum = num;
        info.FrameRateDen = den;
        // Only when the container gave no duration of its own.
        if (info.Duration == 0) info.Duration = Decimal(GetString(st, "duration"));
      } else if (type == "audio") {
        info.HasAudio = true;
        // The widest sound stream counts, not the sum: one stereo and two mono streams give 2.
        info.AudioChannels = std::max(info.AudioChannels, GetInt(st, "channels"));
      }
      // Reached by the chosen picture stream, by sound and by other kinds such as data. The
      // `continue` above keeps cover art and further picture streams out of the timecode search.
      kept.push_back(&st);
    }
  }

  for (const json* st : kept) {
    std::string tc = Tag(Member(*st, "tags"), {"timecode"});
    // A malformed timecode does not end the search; the next stream is tried, then the container.
    if (ValidTimecode(tc)) {
      info.Timecode = tc;
      break;
    }
  }
  const json* format_tags = Member(format, "tags");
  if (info.Timecode.empty()) {
    std::string tc = Tag(format_tags, {"timecode"});
    if (ValidTimecode(tc)) info.Timecode = tc;
  }
  // "01:02:03.04" becomes "01:02:03:04"; a ";" before the frames is left in place.
  if (size_t dot = info.Timecode.find('.'); dot != std::string::npos) info.Timecode[dot] = ':';

  info.CreatedAt = RecordingTime(Tag(format_tags, {"creation_time"}));
  info.Make = Tag(format_tags, {"make", "com.apple.quicktime.make", "manufacturer"});
  info.Model = Tag(format_tags, {"model", "com.apple.quicktime.model"});

  const std::string name(file_name);
  // Checked before the duration, so a file lacking both is reported as having no picture.
  if (!info.HasVideo) return Fail(Sprintf("%s has no picture", name.c_str()));
  if (info.Duration <= 0) return Fail(Sprintf("%s has no readable duration", name.c_str()));
  return info;
}

Result<std::string> ProbeOutput(const Context& ctx, const Tools& tools, const std::filesystem::path& clip) {
  const std::string unreadable = Sprintf("could not read %s as video", clip.filename().string().c_str());
  std::error_code ec;
  // Absolute, so that a file name starting with "-" cannot pass for an option.
  std::filesystem::path abs = std::filesystem::absolute(clip, ec);
  if (ec) abs = clip;
  ProcessSpec cmd;
  cmd.Program = tools.FFprobe;
  cmd.Args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", abs.string()};
  auto run = RunProcess(ctx, std::move(cmd));
  if (!run) {
    // The cancellation is wrapped so that callers can still recognise it under the readable
    // message. Other causes are dropped.
    if (IsCancellation(run.error())) return Fail(Error(unreadable, run.error()));
    return Fail(unreadable);
  }
  if (!run->Succeeded()) return Fail(unreadable);
  return std::move(run->Stdout);
}

Result<MediaInfo> Probe(const Context& ctx, const Tools& tools, const std::filesystem::path& clip) {
  auto report = ProbeOutput(ctx, tools, clip);
  if (!report) return Fail(report.error());
  return ProbeReport(*report, clip.filename().string());
}

}  // namespace vornak
