#include "core/base/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/base/text.h"

namespace vornak {

void JsonWriter::Separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

JsonWriter& JsonWriter::Open(char bracket) {
  Separate();
  out_ += bracket;
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  out_ += bracket;
  need_comma_ = true;
  return *this;
}

namespace {

// Bytes that String cannot copy as they are: those JSON escapes, and the start of every
// non-ASCII character, whose bytes are checked.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return t;
}();

bool Plain(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return kSpecial[uint8_t(c)]; });
}

}  // namespace

JsonWriter& JsonWriter::Key(std::string_view key) {
  if (!Plain(key)) {
    String(key);
    out_ += ':';
  } else {
    // Keys are nearly always plain names: copied in one piece, with one check for room.
    const size_t start = out_.size();
    out_.resize_and_overwrite(start + key.size() + 4, [&](char* buf, size_t) {
      char* p = buf + start;
      if (need_comma_) *p++ = ',';
      *p++ = '"';
      p = std::copy(key.begin(), key.end(), p);
      *p++ = '"';
      *p++ = ':';
      return size_t(p - buf);
    });
  }
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  // Written through a pointer into room for the worst case (every byte as \u00XX): this runs
  // for every key and text of a view, and appending piece by piece costs several times more.
  const size_t start = out_.size();
  out_.resize_and_overwrite(start + 6 * s.size() + 3, [&](char* buf, size_t) {
    char* p = buf + start;
    if (need_comma_) *p++ = ',';
    *p++ = '"';
    for (size_t i = 0; i < s.size();) {
      size_t plain = i;
      while (plain < s.size() && !kSpecial[uint8_t(s[plain])]) ++plain;
      p = std::copy(s.data() + i, s.data() + plain, p);
      if ((i = plain) == s.size()) break;
      unsigned char c = uint8_t(s[i]);
      if (c >= 0x80) {
        size_t n = UTF8Length(s, i);
        if (n == 0) {
          p = std::copy_n("\xEF\xBF\xBD", 3, p);  // U+FFFD
          ++i;
          continue;
        }
        p = std::copy_n(s.data() + i, n, p);
        i += n;
        continue;
      }
      *p++ = '\\';
      switch (c) {
        case '"':
          *p++ = '"';
          break;
        case '\\':
          *p++ = '\\';
          break;
        case '\b':
          *p++ = 'b';
          break;
        case '\f':
          *p++ = 'f';
          break;
        case '\n':
          *p++ = 'n';
          break;
        case '\r':
          *p++ = 'r';
          break;
        case '\t':
          *p++ = 't';
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          p = std::copy_n("u00", 3, p);
          *p++ = kHex[c >> 4];
          *p++ = kHex[c & 15];
        }
      }
      ++i;
    }
    *p++ = '"';
    return size_t(p - buf);
  });
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Number(double v) {
  json n = JsonNumber(v);
  if (n.is_number_integer()) return Int(n.get<int64_t>());
  return Value(n);
}

JsonWriter& JsonWriter::Value(const json& v) {
  Separate();
  out_ += DumpJSON(v).value_or("null");
  return *this;
}

}  // namespace vornak
