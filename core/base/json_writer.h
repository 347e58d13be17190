// Compact JSON text written straight into a string, for large documents rebuilt often (the
// proxy program's state view of a long queue, pushed several times a second), where building a
// json tree first and encoding it afterwards costs several times as much as the text itself.
//
// The text is byte for byte what DumpJSON gives for the same value: the same escapes, numbers
// in the same forms (Number follows JsonNumber), non-ASCII text as it is, and each byte that is
// not valid UTF-8 as U+FFFD.
//
// The caller writes a well-formed sequence (a Key before each member's value); the writer only
// places the commas. One writer per document, used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace vornak {

class JsonWriter {
 public:
  // Room for a document of about this many bytes, so that a large one is not copied as it grows.
  void Reserve(size_t bytes) { out_.reserve(bytes); }
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view s);
  JsonWriter& Int(int64_t v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // Whole values without a fraction (0, not 0.0), others in their shortest form.
  JsonWriter& Number(double v);
  // A value that is already a tree (small parts of a large document).
  JsonWriter& Value(const json& v);

  // The text.
  std::string Done() && { return std::move(out_); }

 private:
  void Separate();
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  std::string out_;
  bool need_comma_ = false;
};

}  // namespace vornak
