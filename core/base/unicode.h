// Letter case, white space and length for text users type or cameras write, in every script, not
// only English: the rules come from the Unicode tables (utf8proc). Bytes that are not valid UTF-8
// are kept as they are and count as one character each. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vornak {

// s with every letter in its lower-case form ("ÉTÉ" → "été"), one character for one.
std::string LowerText(std::string_view s);

// The key under which two file names are one name: composed (NFC) and case-folded, so "É.mp4",
// "é.mp4" and "e\u0301.mp4" share one key. Text that is not valid UTF-8 is its own key.
std::string NameKey(std::string_view s);

// Tab, the line breaks and every Unicode space (the no-break space, U+2003 …).
bool IsWhiteSpace(char32_t c);

// s without white space at either end.
std::string TrimText(std::string_view s);

// The runs of s between white space, in order (none for blank text).
std::vector<std::string_view> Words(std::string_view s);

// The number of characters (code points) in s.
size_t CountCharacters(std::string_view s);

}  // namespace vornak
