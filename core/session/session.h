// The saved session: the signed-in user's tokens in "session.bin" in the program's data folder,
// encrypted for the current user (platform/secret.h), so that the user stays signed in across
// restarts. Both programs call SaveSession from the client's OnTokens callback and LoadSession
// once at start. Tokens never appear in the clear on disk or in any output.
//
// Any thread; saves of one folder must not run concurrently (the client serialises its
// callbacks).
#pragma once

#include <filesystem>
#include <optional>

#include "core/api/tokens.h"

namespace vornak {

inline constexpr const char* kSessionFile = "session.bin";

// Writes the tokens (mode 0600), or deletes the file when there are none or they cannot be
// protected. Errors are ignored: the worst outcome is signing in again next time.
void SaveSession(const std::filesystem::path& dir, const std::optional<Tokens>& tokens);

// The saved tokens; none when the file is missing, damaged, from another user, or has no
// refresh token.
std::optional<Tokens> LoadSession(const std::filesystem::path& dir);

}  // namespace vornak
