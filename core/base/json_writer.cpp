#include "core/base/json_writer.h"

#include <array>
#include <charconv>

#include "core/base/text.h"

namespace vornak {

void JsonWriter::Separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  String(key);
  out_ += ':';
  need_comma_ = false;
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

}  // namespace

JsonWriter& JsonWriter::String(std::string_view s) {
  Separate();
  out_ += '"';
  size_t plain = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    unsigned char c = uint8_t(s[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (size_t n = UTF8Length(s, i)) {
        i += n;
        continue;
      }
      invalid_ = true;
      out_.append(s, plain, i - plain);
      out_ += "\uFFFD";
      plain = ++i;
      continue;
    }
    out_.append(s, plain, i - plain);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 15];
      }
    }
    plain = ++i;
  }
  out_.append(s, plain, s.size() - plain);
  out_ += '"';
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
  if (auto text = DumpJSON(v)) {
    out_ += *text;
  } else {
    invalid_ = true;
    out_ += v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return *this;
}

Result<std::string> JsonWriter::Done() && {
  if (invalid_) return Fail("could not encode JSON: the text is not valid UTF-8");
  return std::move(out_);
}

}  // namespace vornak
