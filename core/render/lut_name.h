// The rule a LUT's file name must pass before a grade may name it or a LUT is imported under it:
// a plain name inside the LUT folder, never a path, and safe in a filter graph.
#pragma once

#include <string_view>

namespace vornak::render {

// Whether a LUT file name is acceptable: 1 to 120 of letters, digits, "_", " ", ".", "(", ")",
// "-", then ".cube" (any case), and no "..".
bool LUTName(std::string_view name);

}  // namespace vornak::render
