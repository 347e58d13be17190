/*
 * Measures the room left first, so a write crossing the limit is cut, not refused.
 */
#include "core/render/limited_writer.h"

#include <algorithm>

namespace vornak::render {

size_t LimitedWriter::Write(std::string_view data) {
  const size_t room = kLimit - std::min(kLimit, text_.size());
  text_.append(data.substr(0, std::min(room, data.size())));
  return data.size();
}

}  // namespace vornak::render
