// Turning a file: URL (what the window reports for a dropped file or folder) into a local path.
#pragma once

#include <string>
#include <string_view>

namespace vornak {

// The local path of a file: URL, percent-escapes decoded, without trailing "/" (except the root).
// Empty when the URL is not a file: URL, names another host (a network share has no local path
// here), or does not decode.
std::string FilePathFromURL(std::string_view url);

}  // namespace vornak
