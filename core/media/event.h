// Shot-change and sound marks found in a clip. Plain values; JSON as in the queue file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace vornak {

// A sound or shot-change mark, in seconds from the start of the clip.
struct Event {
  double Start = 0, End = 0;
  std::string Kind;
  std::optional<double> LevelDB;

  json ToJSON() const;
  void FromJSON(const json& j);
  friend bool operator==(const Event&, const Event&) = default;
};

// A list of marks as a JSON array (empty, never null, when there are none).
json EventsToJSON(const std::vector<Event>& events);
// Replaces `out` with the marks under `key` when it holds an array (null empties it); any other
// value leaves `out` as it was. Entries that are not objects are skipped.
void EventsFromJSON(const json& j, const char* key, std::vector<Event>& out);

}  // namespace vornak
