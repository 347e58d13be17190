/*
 * Converts service records between JSON and plain structs. Single records are read through a
 * RecordReader, whose Done gives the first error. Lists either fail as a whole on one bad entry,
 * as folders do, or keep what can be read, as ReadProductionList does.
 */
#include "core/api/records.h"

#include "core/api/record_reader.h"
#include "core/base/text.h"

namespace vornak {
namespace {

using internal::RecordReader;

// Null gives an empty list. The first entry that fails to decode ends the loop, and the entries
// already read are discarded.
template <typename T, typename Decode>
Result<std::vector<T>> ListFromJSON(const json& j, const char* what, Decode decode) {
  std::vector<T> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return Fail(Sprintf("expected %s to be a list", what));
  for (const auto& e : j) {
    auto v = decode(e);
    if (!v) return Fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace

// The keys match those ProductionFromJSON reads; change both together, or a written production
// will not read back equal.
json Production::ToJSON() const {
  return json{{"id", id},
              {"title", title},
              {"role", role},
              {"max_file_bytes", max_file_bytes},
              {"max_upload_seconds", max_upload_seconds}};
}

json Folder::ToJSON() const { return json{{"id", id}, {"name", name}, {"parent_id", parent_id}}; }

std::string Choices::Label(std::string_view key) const {
  for (const auto& c : List) {
    if (c.Key == key) return c.Label;
  }
  return std::string(key);
}

Result<Production> ProductionFromJSON(const json& j) {
  Production p;
  RecordReader r(j, "production");
  r.Int("id", p.id);
  r.Text("title", p.title);
  r.Text("role", p.role);
  r.Int("max_file_bytes", p.max_file_bytes);
  r.Int("max_upload_seconds", p.max_upload_seconds);
  if (auto s = r.Done(); !s) return Fail(s.error());
  return p;
}

Status ReadProductionList(const json& j, ProductionList& out) {
  RecordReader r(j, "reply");
  r.Bool("upgrade_required", out.upgrade_required);
  r.Text("upgrade_message", out.upgrade_message);
  r.Text("pricing_url", out.pricing_url);
  Status first = r.Done();
  // The object check is needed because a wrong-typed reply has only set the reader's error by now,
  // and the function carries on.
  const json* list = j.is_object() ? Member(j, "productions") : nullptr;
  if (list == nullptr || list->is_null()) return first;
  // An error already found among the members above wins over this one.
  if (!list->is_array()) return first ? Fail("expected productions to be a list") : first;
  // One production the program cannot read does not hide the others.
  for (const json& e : *list) {
    auto p = ProductionFromJSON(e);
    if (p) {
      out.productions.push_back(std::move(*p));
    } else if (first) {
      first = Fail(p.error());
    }
  }
  return first;
}

// The strict form: one unreadable production fails the whole list, and what was read is dropped.
Result<ProductionList> ProductionListFromJSON(const json& j) {
  ProductionList l;
  if (auto s = ReadProductionList(j, l); !s) return Fail(s.error());
  return l;
}

Result<Folder> FolderFromJSON(const json& j) {
  Folder f;
  RecordReader r(j, "folder");
  r.Int("id", f.id);
  r.Text("name", f.name);
  r.Int("parent_id", f.parent_id);
  if (auto s = r.Done(); !s) return Fail(s.error());
  return f;
}

Result<std::vector<Folder>> FoldersFromJSON(const json& j) {
  return ListFromJSON<Folder>(j, "folders", FolderFromJSON);
}

Result<Choices> ChoicesFromJSON(const json& j) {
  Choices out;
  // An empty list counts as no choices, while a list with entries falls through to the error
  // below.
  if (j.is_null() || (j.is_array() && j.empty())) return out;
  if (!j.is_object()) return Fail("expected an object of choices");
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return Fail(Sprintf("choice %s should be a text", Quote(key).c_str()));
    // Appended in the order the json object iterates, which is the order a pick list shows.
    out.List.push_back({key, value.get<std::string>()});
  }
  return out;
}

}  // namespace vornak
