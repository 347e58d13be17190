// Random texts from the system's cryptographic source: record ids (9 bytes → 12 characters) and
// page tokens (24 bytes → 32 characters), both unpadded URL-safe Base64.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornak {

// n random bytes.
std::string RandomBytes(size_t n);
// n random bytes in unpadded URL-safe Base64.
std::string RandomURLSafe(size_t n);
inline std::string NewRecordID() { return RandomURLSafe(9); }
inline std::string NewPageToken() { return RandomURLSafe(24); }

// Whether two secrets are equal, taking the same time wherever they differ (a different length
// answers at once: the length of a secret is no secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

std::string Base64URL(std::string_view bytes);  // unpadded, URL-safe alphabet
std::string Base64(std::string_view bytes);     // standard, padded

}  // namespace vornak
