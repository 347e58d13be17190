// The font titles are drawn with: the first of Windows' Segoe UI and Arial and the DejaVu Sans of
// Linux systems that exists. Reads the file system only; any thread.
#pragma once

#include <optional>
#include <string>

namespace vornak {

// A font file path, or nothing when none of the known fonts is installed (titles then fail).
std::optional<std::string> findFont();

}  // namespace vornak
