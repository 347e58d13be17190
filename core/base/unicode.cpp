/*
 * Walks UTF-8 text one character at a time and applies Unicode tables to each. At is the single
 * stepping rule for lower-casing, word splitting and counting, so these agree on where a character
 * ends; NameKey instead hands the whole text to utf8proc. TrimText is built on Words, and both
 * rest on IsWhiteSpace.
 */
#include "core/base/unicode.h"

#include <utf8proc.h>

#include <cstdlib>

#include "core/base/utf8.h"

namespace vornak {

namespace {

// The character at s[i]; an invalid byte stands for itself with size 1 and no code point.
struct Step {
  char32_t code_point;
  size_t size;
  bool valid;
};

// The size is never 0, even for an invalid byte, which is what lets the loops that add it move on.
Step At(std::string_view s, size_t i) {
  UTF8Char c = DecodeUTF8(s, i);
  if (c.size == 0) return {0, 1, false};
  return {c.code_point, c.size, true};
}

bool SpaceAt(std::string_view s, size_t i, size_t* size) {
  Step c = At(s, i);
  *size = c.size;
  return c.valid && IsWhiteSpace(c.code_point);
}

}  // namespace

std::string LowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Step c = At(s, i);
    if (c.valid)
      AppendUTF8(out, char32_t(utf8proc_tolower(utf8proc_int32_t(c.code_point))));
    else
      out += s[i];
    i += c.size;
  }
  return out;
}

std::string NameKey(std::string_view s) {
  utf8proc_uint8_t* mapped = nullptr;
  const auto options = utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                          utf8proc_ssize_t(s.size()), &mapped, options);
  // A negative result is an error code, as for invalid UTF-8; the text's own bytes then serve as
  // the key.
  if (n < 0) return std::string(s);
  std::string out(reinterpret_cast<const char*>(mapped), size_t(n));
  // utf8proc allocates the result with malloc and leaves freeing it to the caller.
  std::free(mapped);
  return out;
}

bool IsWhiteSpace(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85) return true;
  switch (utf8proc_category(utf8proc_int32_t(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string TrimText(std::string_view s) {
  std::vector<std::string_view> words = Words(s);
  if (words.empty()) return {};
  // The words are views into s, so the span from the first word's start to the last one's end
  // keeps the white space between them as written.
  const char* first = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return std::string(first, end);
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, size = 0;
  while (i < s.size()) {
    while (i < s.size() && SpaceAt(s, i, &size)) i += size;
    size_t start = i;
    while (i < s.size() && !SpaceAt(s, i, &size)) i += size;
    // After trailing white space start equals i at the end of s, and no empty word may be added.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

size_t CountCharacters(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += At(s, i).size) ++n;
  return n;
}

}  // namespace vornak
