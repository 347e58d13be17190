/*
 * Copies typed members out of a JSON object and keeps the first error until Done reports it. The
 * typed readers all go through Get, which returns nothing once an error is set, so callers can
 * read member after member and check once at the end.
 */
#include "core/api/record_reader.h"

#include "core/base/text.h"

namespace vornak::internal {

// Both arguments are kept by reference or pointer and must outlive the reader. A value that is not
// an object sets the error here, so later reads do nothing.
RecordReader::RecordReader(const json& j, const char* what) : j_(j), what_(what) {
  if (!j.is_object()) error_ = Sprintf("expected %s to be an object", what);
}

void RecordReader::Int(const char* key, int64_t& out) {
  if (const json* v = Get(key)) {
    // Strict: 7 passes, but 7.0 and "7" are errors.
    if (v->is_number_integer()) {
      out = v->get<int64_t>();
    } else {
      wrong(key, "a whole number");
    }
  }
}

void RecordReader::Number(const char* key, double& out) {
  if (const json* v = Get(key)) {
    if (v->is_number()) {
      out = v->get<double>();
    } else {
      wrong(key, "a number");
    }
  }
}

void RecordReader::Text(const char* key, std::string& out) {
  if (const json* v = Get(key)) {
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      wrong(key, "a text");
    }
  }
}

void RecordReader::Bool(const char* key, bool& out) {
  if (const json* v = Get(key)) {
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      wrong(key, "true or false");
    }
  }
}

const json* RecordReader::Get(const char* key) const {
  if (!error_.empty()) return nullptr;
  const json* v = Member(j_, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

void RecordReader::Fail(std::string text) {
  // Later errors are dropped, so the message names the first problem met.
  if (error_.empty()) error_ = std::move(text);
}

Status RecordReader::Done() const {
  if (error_.empty()) return {};
  return std::unexpected(Error(error_));
}

// For example "production.id should be a whole number".
void RecordReader::wrong(const char* key, const char* want) {
  Fail(Sprintf("%s.%s should be %s", what_, key, want));
}

}  // namespace vornak::internal
