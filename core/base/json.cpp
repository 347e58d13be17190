#include "core/base/json.h"

#include <cmath>

#include "core/base/text.h"

namespace vornak {

Result<json> ParseJSON(std::string_view text) {
  json out = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) return Fail("malformed JSON");
  return out;
}

namespace {

// The value with every text and key made valid UTF-8, each bad byte becoming U+FFFD (as the
// JsonWriter writes them), for the rare value that holds such bytes.
json withValidText(const json& v) {
  if (v.is_string()) return ValidUTF8Text(v.get_ref<const std::string&>());
  if (v.is_array()) {
    json out = json::array();
    for (const auto& e : v) out.push_back(withValidText(e));
    return out;
  }
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [k, e] : v.items()) out[ValidUTF8Text(k)] = withValidText(e);
    return out;
  }
  return v;
}

}  // namespace

// Text that is not valid UTF-8 (a card's odd file name) is written with U+FFFD in place of each
// bad byte, so one such name never keeps the page, the queue file or any stored record from being
// written.
Result<std::string> DumpJSON(const json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    // Only bad UTF-8 makes the strict form fail.
  } catch (const json::exception& e) {
    return Fail(std::string("could not encode JSON: ") + e.what());
  }
  try {
    return withValidText(value).dump(indent, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return Fail(std::string("could not encode JSON: ") + e.what());
  }
}

json JsonNumber(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return int64_t(v);
  return v;
}

const json* Member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string GetString(const json& obj, std::string_view key, std::string fallback) {
  const json* m = Member(obj, key);
  return m && m->is_string() ? m->get<std::string>() : fallback;
}

int64_t GetInt(const json& obj, std::string_view key, int64_t fallback) {
  const json* m = Member(obj, key);
  if (!m) return fallback;
  if (m->is_number_integer()) return m->get<int64_t>();
  if (m->is_number_unsigned()) {
    auto u = m->get<uint64_t>();
    return u > uint64_t(INT64_MAX) ? fallback : int64_t(u);
  }
  if (m->is_number_float()) {
    double d = m->get<double>();
    // Whole numbers written as floats ("3.0") still count; fractions do not.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return int64_t(d);
  }
  return fallback;
}

double GetNumber(const json& obj, std::string_view key, double fallback) {
  const json* m = Member(obj, key);
  return m && m->is_number() ? m->get<double>() : fallback;
}

bool GetBool(const json& obj, std::string_view key, bool fallback) {
  const json* m = Member(obj, key);
  return m && m->is_boolean() ? m->get<bool>() : fallback;
}

Time GetTime(const json& obj, std::string_view key) {
  const json* m = Member(obj, key);
  if (!m || !m->is_string()) return Time();
  return ParseRFC3339(m->get<std::string>()).value_or(Time());
}

void ReadField(const json& obj, std::string_view key, std::string& out) {
  if (const json* m = Member(obj, key); m && m->is_string()) out = m->get<std::string>();
}
void ReadField(const json& obj, std::string_view key, int64_t& out) { out = GetInt(obj, key, out); }
void ReadField(const json& obj, std::string_view key, double& out) { out = GetNumber(obj, key, out); }
void ReadField(const json& obj, std::string_view key, bool& out) { out = GetBool(obj, key, out); }

}  // namespace vornak
