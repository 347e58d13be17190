/*
 * Turns free text into names for files and folders, working on UTF-8 bytes. That is sound because
 * the unsafe characters are all ASCII and so cannot occur inside a multibyte character.
 * SafeFolderName drops unsafe bytes, SafeName replaces them with spaces, and SafeFileName splits
 * off the extension and sends only the stem through SafeName.
 */
#include "core/files/names.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/base/text.h"
#include "core/base/unicode.h"

namespace vornak {

// Entries need the form LowerExt returns, lower case with the dot, or they never match.
const std::set<std::string, std::less<>> videoExts = {
    ".mov", ".mp4", ".m4v", ".mxf", ".mts", ".m2ts", ".avi", ".mkv", ".mpg", ".mpeg", ".ts", ".3gp", ".webm"};
const std::set<std::string, std::less<>> imageExts = {".jpg",  ".jpeg", ".png",  ".tif",
                                                      ".tiff", ".heic", ".webp", ".dng"};

namespace {

// Takes an unsigned char because a plain char may be negative from 0x80 up and would then pass for
// a control character.
bool Unsafe(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
         c == '?' || c == '*';
}

std::string Trim(std::string_view s, std::string_view chars) {
  size_t a = s.find_first_not_of(chars);
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(chars) - a + 1));
}

// UTF-8 bytes after a character's first have the form 10xxxxxx.
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

const char* const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                    "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

}  // namespace

std::string LowerExt(std::string_view name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a folder: "dir.d/noext" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return ToLower(name.substr(dot));
}

std::string SafeFolderName(std::string_view s) {
  std::string kept;
  for (char c : s)
    if (!Unsafe(static_cast<unsigned char>(c))) kept += c;
  std::string out = Trim(TrimText(kept), ".");
  if (out.size() > 80) {
    // Cut at a character boundary: a half character would corrupt the folder name.
    size_t cut = 80;
    while (cut > 0 && Continuation(out[cut])) --cut;
    out.resize(cut);
  }
  return out.empty() ? "Rough cut" : out;
}

std::string SafeName(std::string_view s) {
  std::string replaced;
  bool in_run = false;
  for (char c : s) {
    if (Unsafe(static_cast<unsigned char>(c))) {
      if (!in_run) replaced += ' ';
      in_run = true;
    } else {
      replaced += c;
      in_run = false;
    }
  }
  // Titles pasted from documents carry no-break and other spaces: every kind collapses.
  std::string joined;
  for (std::string_view word : Words(replaced)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::string out = Trim(joined, ". ");
  // At most 80 whole characters and kSafeNameBytes bytes: file systems count a name's bytes, and
  // " (id)", an extension and a temporary ending must still fit after it.
  size_t chars = 0, pos = 0;
  while (pos < out.size()) {
    if (!Continuation(out[pos])) {
      // The limits are tested only at a character's first byte. Fifty four-byte characters fill
      // 200 bytes, and the next would reach 204, so the loop stops at 200.
      if (chars == 80 || pos + UTF8Length(out, pos) > kSafeNameBytes) break;
      ++chars;
    }
    ++pos;
  }
  out.resize(pos);
  // The cut may have left a space or dot at the end, so trim again.
  out = TrimText(Trim(out, ". "));
  std::string upper = out;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
  bool reserved = upper.empty() || std::any_of(std::begin(kDeviceNames), std::end(kDeviceNames),
                                               [&](const char* d) { return upper == d; });
  // Empty text becomes "Untitled " and loses its space in the trim.
  if (reserved) out = TrimText("Untitled " + out);
  return TrimText(out);
}

std::string SafeFileName(std::string_view name) {
  std::string p(name);
  std::replace(p.begin(), p.end(), '\\', '/');
  // With backslashes turned into slashes, "..\x?y.mp4" is reduced to "x?y.mp4".
  std::string base = std::filesystem::path(p).lexically_normal().filename().string();
  size_t dot = base.find_last_of('.');
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  std::string ext;
  if (dot != std::string::npos) {
    for (char c : base.substr(dot))
      if (!Unsafe(static_cast<unsigned char>(c))) ext += c;
  }
  // The 8 bytes include the dot: ".fcpxml" is 7 and stays.
  if (ext.size() > 8) ext.clear();
  return SafeName(stem) + ext;
}

}  // namespace vornak
