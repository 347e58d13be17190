// Per-user protection of small secrets at rest (the saved session): what the Windows data
// protection calls give. Only the same user account on the same machine can undo Protect; a
// protected file copied to another account, or tampered with, fails to unprotect.
//
// On Linux: AES-256-GCM with a random 32-byte key kept in a 0600 file under the user's own
// Vornak data folder (made on first use, refused when another account owns it or others can read
// it), the user id bound in as associated data. Any thread; concurrent first uses agree on one key.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vornak {

// An empty input gives an empty output.
Result<std::string> Protect(std::string_view plain);
Result<std::string> Unprotect(std::string_view sealed);

}  // namespace vornak
