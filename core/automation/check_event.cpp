/*
 * Copies the discovery's people, places and questions, in the order they come, into three JSON
 * arrays, then wraps these with the job's id and production and the discovery's title and logline.
 */
#include "core/automation/check_event.h"

#include <cctype>

namespace vornak {
namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which a byte above 127 can be as a
  // plain char; hence the unsigned cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

json CheckEvent(const Automation& a, const Discovery& d) {
  // Begun as an array, not a null, so that a discovery with no people still gives [] here; places
  // and questions do likewise.
  json people = json::array();
  for (const FoundPerson& p : d.People)
    people.push_back({{"id", p.ID},
                      {"name", p.Name},
                      {"role", p.Role},
                      {"evidence", p.Evidence},
                      {"low", p.Confidence == "low"}});
  json places = json::array();
  for (const FoundPlace& p : d.Locations)
    places.push_back({{"id", p.ID}, {"name", p.Name}, {"int_ext", upper(p.IntExt)}});
  json questions = json::array();
  for (const FoundQuestion& q : d.Questions) questions.push_back({{"id", q.ID}, {"question", q.Question}});
  return json{{"auto_id", a.ID},
              {"production", a.Production},
              {"title", d.Title},
              {"logline", d.Logline},
              {"people", std::move(people)},
              {"places", std::move(places)},
              {"questions", std::move(questions)}};
}

}  // namespace vornak
