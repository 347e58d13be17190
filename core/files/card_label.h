// The label under which clips from one card or folder are kept apart: the card's volume label,
// "Card <mount folder>" for an unlabelled card, or the folder's own name, climbing out of the
// camera's folder structure (PRIVATE, DCIM, CLIP, …). Reads the file system; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace vornak {

std::string CardLabel(const std::filesystem::path& p);

}  // namespace vornak
