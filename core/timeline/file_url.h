// Media locations in timeline files, read and written: file URLs ("file:///Volumes/Card/A001.mov",
// "file://localhost/D%3a/Footage/a%20b.mov") or plain paths, turned into the path of a file.
//
// Separators. A Windows path (a drive letter "C:" or a network share "//server/share") comes out
// with "\" separators, as Windows writes it ("C:\Media\a b.mov", "\\server\share\a.mov"); such a
// path is never a file on this computer, so whoever looks for the file goes by its file name,
// taken after the last "/" or "\". Any other path (a POSIX path such as "/Volumes/Card/a.mov")
// keeps its "/" separators and may name a local file as it stands. A Windows build would turn
// every "/" into "\".
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vornak::timeline {

// The path a media location names, or "" when it names none: a file URL that does not parse
// (bad percent-escapes, control characters), or one whose decoded path is not UTF-8 or holds a
// NUL byte (which would cut the path short wherever it is opened).
std::string fileURLToPath(std::string_view text);

}  // namespace vornak::timeline

namespace vornak {

// The file URL editors open for a local path: "C:\My Media\A#1.mov" gives
// "file:///C:/My%20Media/A%231.mov", the share "\\NAS\Footage\A.mov" gives
// "file://NAS/Footage/A.mov", "/Volumes/Card/A.mov" gives "file:///Volumes/Card/A.mov". Every byte
// but letters, digits and -_.~$&+,/:;=@ is percent-escaped, each byte of a non-ASCII character on
// its own. "\" is a separator only in a Windows path (a drive letter or a share); elsewhere it is
// part of a file's name and is escaped, so that fileURLToPath gives the same path back.
std::string FileURL(std::string_view path);

}  // namespace vornak
