// Reads the members of one service record, remembering the first member of the wrong type, so
// that a decoder can fill a record in a few lines and still give a clear error. Missing and null
// members leave the field as it was. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/base/json.h"

namespace vornak::internal {

class RecordReader {
 public:
  // `what` names the record in errors ("production", "rough-cut job").
  RecordReader(const json& j, const char* what);
  void Int(const char* key, int64_t& out);
  void Number(const char* key, double& out);
  void Text(const char* key, std::string& out);
  void Bool(const char* key, bool& out);
  // The member when present and not null (and no error so far), else nullptr.
  const json* Get(const char* key) const;
  void Fail(std::string text);
  Status Done() const;

 private:
  void wrong(const char* key, const char* want);
  const json& j_;
  const char* what_;
  std::string error_;
};

}  // namespace vornak::internal
