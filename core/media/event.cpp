/*
 * Turns marks into JSON objects and back. Reading is lenient: what cannot be read leaves the
 * target's value as it was.
 */
#include "core/media/event.h"

namespace vornak {

json EventsToJSON(const std::vector<Event>& events) {
  // A default json is null, so the array is made explicitly for the empty list.
  json a = json::array();
  for (const Event& e : events) a.push_back(e.ToJSON());
  return a;
}

json Event::ToJSON() const {
  json j;
  j["start"] = JsonNumber(Start);
  j["end"] = JsonNumber(End);
  j["kind"] = Kind;
  // No key at all when there is no level, which FromJSON reads back as none.
  if (LevelDB) j["level_db"] = JsonNumber(*LevelDB);
  return j;
}

void Event::FromJSON(const json& j) {
  ReadField(j, "start", Start);
  ReadField(j, "end", End);
  ReadField(j, "kind", Kind);
  if (const json* m = Member(j, "level_db"); m && m->is_number()) LevelDB = m->get<double>();
}

void EventsFromJSON(const json& j, const char* key, std::vector<Event>& out) {
  const json* m = Member(j, key);
  if (!m || !(m->is_array() || m->is_null())) return;
  out.clear();
  if (m->is_null()) return;
  for (const json& e : *m) {
    if (!e.is_object()) continue;
    // A new Event for each entry, so a missing key gives the default, not the previous entry's
    // value.
    Event ev;
    ev.FromJSON(e);
    out.push_back(std::move(ev));
  }
}

}  // namespace vornak
