// Where things live in the user's backup folder: written by the backup run, read by renders that
// look for a backed-up cut or proxy. Pure functions of their input; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vornak {

// backup_root / "Productions" / "<safe title> (<id>)": one folder per production, the id in
// brackets telling apart two productions of the same title.
std::filesystem::path ProductionFolder(const std::filesystem::path& backup_root, int64_t id,
                                       std::string_view title);

}  // namespace vornak
