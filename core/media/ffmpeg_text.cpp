/*
 * Picks the part of ffmpeg's error output worth showing. ffmpegReason walks the lines from the
 * last to the first and takes the first one that names a failure, falling back on lastLine;
 * ffmpegTail quotes the end of the output without judging it.
 */
#include "core/media/ffmpeg_text.h"

#include <array>

#include "core/base/text.h"

namespace vornak {

namespace {

// Cuts (FirstBytes, LastBytes) keep whole UTF-8 characters: these texts end up in the queue
// file, whose JSON writer refuses invalid UTF-8.

// ffmpeg's closing remarks, which never say what went wrong.
bool ClosingRemark(const std::string& lower) {
  // Lower case, because ffmpegReason passes the line already lowered.
  static constexpr std::array<std::string_view, 4> kRemarks = {"conversion failed", "error while filtering",
                                                               "exiting normally", "nothing was written"};
  for (std::string_view r : kRemarks)
    if (lower.starts_with(r)) return true;
  return false;
}

bool MentionsFailure(const std::string& lower) {
  static constexpr std::array<std::string_view, 7> kWords = {
      "error", "invalid", "not found", "no such", "unsupported", "failed", "matches no streams"};
  for (std::string_view w : kWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string lastLine(std::string_view text) {
  std::string trimmed = TrimSpace(text);
  size_t nl = trimmed.rfind('\n');
  // Trimming the whole text first means the last newline is never the text's end, so the result is
  // empty only when the text is blank.
  return nl == std::string::npos ? trimmed : trimmed.substr(nl + 1);
}

std::string ffmpegReason(std::string_view stderr_text) {
  std::vector<std::string> lines = Split(TrimSpace(stderr_text), '\n');
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string line = TrimSpace(*it);
    if (line.empty()) continue;
    std::string lower = ToLower(line);
    // Must come before the failure check: "Conversion failed!" contains "failed" and would
    // otherwise hide the real cause above it.
    if (ClosingRemark(lower)) continue;
    if (MentionsFailure(lower)) return std::string(FirstBytes(line, 240));
  }
  // Closing remarks are not skipped here, so output holding nothing else still yields its last
  // line.
  std::string last = lastLine(stderr_text);
  return last.empty() ? "FFmpeg stopped without saying why" : last;
}

std::string ffmpegTail(std::string_view stderr_text, size_t max_bytes) {
  return std::string(LastBytes(TrimSpace(stderr_text), max_bytes));
}

}  // namespace vornak
