// Where each program keeps its data: <base>/Vornak/<name>, base being $XDG_DATA_HOME, else
// ~/.local/share, else the temporary folder. Makes the "proxies" folder inside (mode 0700).
#pragma once

#include <filesystem>
#include <string_view>

namespace vornak {

std::filesystem::path AppDataDir(std::string_view name);

// <base>/Vornak: the folder the programs' data folders share (the per-user session key lives
// there). Not created here.
std::filesystem::path VornakDataRoot();

}  // namespace vornak
