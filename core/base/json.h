// JSON for files and service bodies: nlohmann's ordered_json keeps keys in the order written,
// so files come out in the order the formats specify. Readers accept any order and layout.
//
// The lenient getters read one field of an object and fall back to the zero value when the key
// is missing or has another type, so that one wrong-typed field never spoils the rest.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/timefmt.h"

namespace vornak {

using json = nlohmann::ordered_json;

// Parses text without exceptions; the error says where it broke.
Result<json> ParseJSON(std::string_view text);
// Serialises without exceptions; text that is not valid UTF-8 is written with U+FFFD in place of
// each bad byte. indent < 0 gives the compact form.
Result<std::string> DumpJSON(const json& value, int indent = -1);

std::string GetString(const json& obj, std::string_view key, std::string fallback = {});
int64_t GetInt(const json& obj, std::string_view key, int64_t fallback = 0);
double GetNumber(const json& obj, std::string_view key, double fallback = 0);
bool GetBool(const json& obj, std::string_view key, bool fallback = false);
Time GetTime(const json& obj, std::string_view key);
// A number as the files write it: whole values without a fraction (0, not 0.0), others in
// their shortest form.
json JsonNumber(double v);

// Lenient field readers for records: `out` keeps its value unless the key holds a value of the
// right type (a whole-number double reads as an integer, as GetInt does).
void ReadField(const json& obj, std::string_view key, std::string& out);
void ReadField(const json& obj, std::string_view key, int64_t& out);
void ReadField(const json& obj, std::string_view key, double& out);
void ReadField(const json& obj, std::string_view key, bool& out);

// The member when present (of any type), else nullptr.
const json* Member(const json& obj, std::string_view key);

}  // namespace vornak
