/*
 * Turns tokens into a sealed file and back: saving runs JSON, Protect and an atomic write, and
 * loading reverses this, returning nothing at the first step that fails.
 */
#include "core/session/session.h"

#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/secret.h"

namespace vornak {

void SaveSession(const std::filesystem::path& dir, const std::optional<Tokens>& tokens) {
  std::filesystem::path path = dir / kSessionFile;
  std::error_code ec;
  if (tokens) {
    auto text = DumpJSON(tokens->ToJSON());
    auto sealed = text ? Protect(*text) : Result<std::string>(std::unexpected(text.error()));
    if (sealed && writeFileAtomic(path, *sealed, 0600)) return;
  }
  // Also reached when the write fails, so that tokens from an earlier save are not loaded as the
  // current ones.
  std::filesystem::remove(path, ec);
}

std::optional<Tokens> LoadSession(const std::filesystem::path& dir) {
  std::ifstream in(dir / kSessionFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  auto plain = Unprotect(buf.str());
  if (!plain) return std::nullopt;
  auto j = ParseJSON(*plain);
  if (!j || !j->is_object()) return std::nullopt;
  Tokens t = Tokens::FromJSON(*j);
  if (t.Refresh.empty()) return std::nullopt;
  return t;
}

}  // namespace vornak
