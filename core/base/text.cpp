/*
 * Text helpers for formatting, UTF-8 repair and cutting, quoting, splitting and number display.
 * The UTF-8 functions walk the text by UTF8Length, where 0 marks a byte that starts no valid
 * sequence; they then step one byte, so a bad byte never swallows the text after it. Nothing here
 * keeps state between calls.
 */
#include "core/base/text.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "core/base/utf8.h"

namespace vornak {

std::string Sprintf(const char* fmt, ...) {
  // Most texts are short: format once into the stack, and a second time only when it was cut.
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  // A va_list can't be read twice, so the first pass uses a copy and leaves ap for the second.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string out;
  // n leaves out the terminating NUL, so 255 still fits and 256 takes the second pass. An error
  // (negative n) or an empty result leaves out empty.
  if (n > 0 && size_t(n) < sizeof small) {
    out.assign(small, size_t(n));
  } else if (n > 0) {
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(size_t(n));
  }
  va_end(ap);
  return out;
}

size_t UTF8Length(std::string_view s, size_t i) { return DecodeUTF8(s, i).size; }

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = UTF8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string TerminalText(std::string_view s) {
  // Repairing first means that 0xC2 is followed by a continuation byte; otherwise the test below
  // could take an ASCII letter for the second half of a control character.
  const std::string valid = ValidUTF8Text(s);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; both bytes become a single '?'.
    const bool c1 = c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      out += '?';
      i += c1 ? 1 : 0;
    } else {
      out += valid[i];
    }
  }
  return out;
}

std::string ValidUTF8Text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = UTF8Length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

// Steps back while the first byte left out is a continuation byte, so no character is split: "Zoë"
// is 4 bytes, and n = 3 gives "Zo".
std::string_view FirstBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && Continuation(s[n])) --n;
  return s.substr(0, n);
}

// Moves the start forward past continuation bytes, so the result may be shorter than n: the last 1
// byte of "Zoë" gives an empty text.
std::string_view LastBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t from = s.size() - n;
  while (from < s.size() && Continuation(s[from])) ++from;
  return s.substr(from);
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = UTF8Length(s, i);
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // n == 0 is a byte outside valid UTF-8, shown in hex: a lone 0xE9 becomes \xe9.
        if (c < 0x20 || c == 0x7F || n == 0)
          out += Sprintf("\\x%02x", c);
        else
          out += char(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string TrimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

std::string FixedText(double v, int decimals) {
  char buf[400];  // the longest double with a few decimals fits
  // to_chars ignores the locale, so the decimal point stays a point; Sprintf steps in only when
  // the buffer is too small.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return Sprintf("%.*f", decimals, v);
  return std::string(buf, r.ptr);
}

std::string ShortestText(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  if (r.ec != std::errc()) return Sprintf("%g", v);
  return std::string(buf, r.ptr);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the end to emit the last piece. Empty pieces are kept: "a,,b" gives three,
  // "a," gives two and an empty text gives one.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace vornak

namespace vornak {
std::string HumanBytes(int64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static const char kUnits[] = "KMGTPE";
  int rank = 0;
  // Picks the unit by whole division: 1536 stays at rank 0 (K), and the largest int64_t reaches
  // rank 5 (E).
  for (int64_t q = n / 1024; q > 1023 && rank < 5; q /= 1024) ++rank;
  // The double of n divided by 1024^(rank+1), with one decimal rounded as printf's "%.1f"
  // rounds it (to nearest, ties to even); in exact integer arithmetic, because state views
  // make thousands of these texts.
  using u128 = unsigned __int128;
  // Unsigned, because the largest int64_t rounds up to 2^63 as a double, which int64_t can't hold.
  const u128 scaled = u128(uint64_t(double(n))) * 10;
  const u128 unit = u128(1) << (10 * (rank + 1));
  uint64_t tenths = uint64_t(scaled / unit);
  const u128 rest = scaled % unit;
  // 1280 is 12.5 tenths of a K and stays at the even 12, "1.2 KB"; 1792 is 17.5 and goes up to 18,
  // "1.8 KB".
  if (2 * rest > unit || (2 * rest == unit && tenths % 2 == 1)) ++tenths;
  return std::to_string(tenths / 10) + '.' + char('0' + tenths % 10) + ' ' + kUnits[rank] + 'B';
}
}  // namespace vornak
