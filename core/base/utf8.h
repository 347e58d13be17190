// UTF-8 at the level of single characters: the one decoder and the one encoder of the code base.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornak {

// A character read from UTF-8 text.
struct UTF8Char {
  char32_t code_point = 0;
  size_t size = 0;  // its bytes; 0 when the bytes are not a valid character
};

// The character that starts at s[i] (i < s.size()). Overlong forms, surrogates, code points above
// U+10FFFF, stray continuation bytes and characters cut short by the end of s are not valid.
UTF8Char DecodeUTF8(std::string_view s, size_t i);

// Appends `code_point` (at most U+10FFFF) to `out` in UTF-8.
void AppendUTF8(std::string& out, char32_t code_point);

}  // namespace vornak
