// What a user is shown when ffmpeg fails. ffmpeg's exit status and error output are turned into
// error texts only through these functions, so every ffmpeg run reports failures alike.
// Pure text functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornak {

// The last line of the text after trimming white space from both ends of the whole text.
std::string lastLine(std::string_view text);

// The one line of ffmpeg's error output that best says why it failed: the last line that
// mentions an error (ffmpeg's closing remarks skipped), at most 240 bytes; else the last line;
// else "FFmpeg stopped without saying why".
std::string ffmpegReason(std::string_view stderr_text);

// The error output trimmed of white space and cut to its last `max_bytes` bytes (never starting
// inside a character), for messages that quote ffmpeg's own words.
std::string ffmpegTail(std::string_view stderr_text, size_t max_bytes);

}  // namespace vornak
