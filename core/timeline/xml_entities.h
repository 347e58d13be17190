// Named character entities a timeline may use: the five of XML and those of HTML 4 (editors and
// hand-edited files write "&nbsp;" or "&eacute;" in clip names). Pure; any thread.
#pragma once

#include <string_view>

namespace vornak::timeline {

// The code point the entity name stands for ("eacute" -> U+00E9), or 0 when it is not one.
char32_t entityCodePoint(std::string_view name);

}  // namespace vornak::timeline
