/*
 * Tests a name's length, then its extension, double dots and characters, and refuses at the first
 * failure.
 */
#include "core/render/lut_name.h"

#include "core/base/text.h"

namespace vornak::render {

bool LUTName(std::string_view name) {
  constexpr std::string_view ext = ".cube";
  // Must come first: for a name shorter than the extension, the subtraction below would wrap and
  // substr would throw.
  if (name.size() < ext.size() + 1 || name.size() > ext.size() + 120) return false;
  if (ToLower(name.substr(name.size() - ext.size())) != ext) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name.substr(0, name.size() - ext.size())) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ' ' || c == '.' || c == '(' || c == ')' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vornak::render
