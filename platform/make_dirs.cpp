#include "platform/make_dirs.h"

#include "core/base/random.h"

namespace vornak {

Result<std::filesystem::path> MakeUniqueDir(const std::filesystem::path& parent, std::string_view prefix,
                                            unsigned mode) {
  // 72 random bits: a taken name means someone made that folder on purpose, so a few tries do.
  Status made = Fail(ErrNameTaken);
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::filesystem::path dir = parent / (std::string(prefix) + RandomURLSafe(9));
    made = MakeNewDir(dir, mode);
    if (made) return dir;
    if (!Is(made.error(), ErrNameTaken)) break;
  }
  return Fail(made.error());
}

}  // namespace vornak
