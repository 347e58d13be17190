// Safe names for files and folders made from titles, labels and downloaded names, and the
// extension sets that decide what counts as footage. Pure text functions; any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace vornak {

extern const std::set<std::string, std::less<>> videoExts;  // ".mov", ".mp4", …
extern const std::set<std::string, std::less<>> imageExts;  // ".jpg", ".png", …

// The lower-cased extension of a file name, from its last "." (empty when there is none).
std::string LowerExt(std::string_view name);

// Folder name for proxy folders and exported edits: unsafe characters dropped, at most 80 bytes
// (never cutting a character in two), "Rough cut" when nothing is left.
std::string SafeFolderName(std::string_view s);
// The most bytes SafeName keeps: with " (<id>)", an extension of up to 8 bytes, ".json" and a
// download's temporary ending the whole name stays within the 255 bytes file systems allow.
inline constexpr size_t kSafeNameBytes = 200;

// File- and folder-safe name: unsafe runs become one space, at most 80 characters and 200 bytes
// (never cutting a character in two), device names and empty text prefixed with "Untitled".
std::string SafeName(std::string_view s);
// A downloaded or chosen file's safe name, keeping an extension of at most 8 bytes.
std::string SafeFileName(std::string_view name);

}  // namespace vornak
