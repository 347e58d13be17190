/*
 * Turns the page's reply to the check into a ConfirmAnswer, and can build a ready-made accepting
 * request from a Discovery. BuildConfirmAnswer refuses lists and answers of the wrong kind before
 * it copies anything, then keeps only the entries whose ids the Discovery holds. The small readers
 * give an empty string or false for a member that is missing or of another type, so only the shape
 * of the lists and a ticked person without a name can fail. AcceptAll writes the request's own
 * keys ("places", not "locations"), so BuildConfirmAnswer can read its result.
 */
#include "ostrel/app/rough_cut_check.h"

#include <set>

#include "core/base/text.h"
#include "core/base/unicode.h"

namespace vornak {

namespace {

std::string TrimmedString(const json& obj, const char* key) {
  const json* v = Member(obj, key);
  return v && v->is_string() ? TrimText(v->get<std::string>()) : std::string();
}

std::string StringOr(const json& obj, const char* key) {
  const json* v = Member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool BoolOr(const json& obj, const char* key) {
  const json* v = Member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The member as a list (missing or null: none); anything else is the request's error.
Result<json> ListMember(const json& request, const char* key) {
  const json* v = Member(request, key);
  if (!v || v->is_null()) return json::array();
  if (!v->is_array()) return Fail(Sprintf("could not read the check's answer: %s is not a list", key));
  return *v;
}

// Unknown text, empty text included, counts as outside: " Int " gives INT, while "inside" gives
// EXT.
std::string IntExt(std::string text) {
  text = ToLower(TrimText(text));
  if (text == "int") return "INT";
  if (text == "int/ext") return "INT/EXT";
  return "EXT";
}

}  // namespace

Result<ConfirmAnswer> BuildConfirmAnswer(const json& request, const Discovery& d) {
  // One set holds both kinds, and the prefix keeps them apart: a person "1" is "p:1" and a place
  // "1" is "l:1".
  std::set<std::string> known;
  for (const FoundPerson& p : d.People) known.insert("p:" + p.ID);
  for (const FoundPlace& l : d.Locations) known.insert("l:" + l.ID);

  auto people = ListMember(request, "people");
  if (!people) return std::unexpected(people.error());
  auto places = ListMember(request, "places");
  if (!places) return std::unexpected(places.error());
  const json* answers = Member(request, "answers");
  if (answers && !answers->is_null() && !answers->is_object())
    return Fail("could not read the check's answer: answers is not an object");

  ConfirmAnswer out;
  out.title = TrimmedString(request, "title");
  out.notes = TrimmedString(request, "notes");
  for (const json& p : *people) {
    std::string id = StringOr(p, "id");
    if (!known.contains("p:" + id)) continue;
    bool include = BoolOr(p, "include");
    std::string name = TrimmedString(p, "name");
    // Unknown people were skipped above, so a nameless one of those does not stop the answer.
    if (include && name.empty()) return Fail("give every ticked person a name, or untick them");
    out.people.push_back(json{
        {"id", id}, {"include", include}, {"name", std::move(name)}, {"role", TrimmedString(p, "role")}});
  }
  for (const json& l : *places) {
    std::string id = StringOr(l, "id");
    if (!known.contains("l:" + id)) continue;
    out.locations.push_back(json{{"id", id},
                                 {"include", BoolOr(l, "include")},
                                 {"name", TrimmedString(l, "name")},
                                 {"int_ext", IntExt(StringOr(l, "int_ext"))}});
  }
  // Walks the discovery's questions, not the page's answers, so an answer under an unknown id is
  // dropped and a blank one is left out.
  for (const FoundQuestion& q : d.Questions) {
    std::string answer = answers && answers->is_object() ? TrimmedString(*answers, q.ID.c_str()) : "";
    if (!answer.empty()) out.answers[q.ID] = std::move(answer);
  }
  return out;
}

json AcceptAll(const Discovery& d) {
  json people = json::array(), places = json::array();
  // A person with a blank name stays unticked, because BuildConfirmAnswer would refuse the whole
  // answer over one ticked without a name.
  for (const FoundPerson& p : d.People)
    people.push_back(
        json{{"id", p.ID}, {"include", !TrimText(p.Name).empty()}, {"name", p.Name}, {"role", p.Role}});
  for (const FoundPlace& l : d.Locations)
    places.push_back(json{{"id", l.ID}, {"include", true}, {"name", l.Name}, {"int_ext", l.IntExt}});
  return json{{"title", d.Title},
              {"people", std::move(people)},
              {"places", std::move(places)},
              {"answers", json::object()}};
}

}  // namespace vornak
