#include "core/api/records.h"

#include "core/base/text.h"

namespace vornak {
namespace {

// Reads members of one object, remembering the first wrong type.
class Reader {
 public:
  explicit Reader(const json& j, const char* what) : j_(j), what_(what) {
    if (!j.is_object()) error_ = Sprintf("expected %s to be an object", what);
  }
  void Int(const char* key, int64_t& out) {
    if (const json* v = Get(key)) {
      if (v->is_number_integer()) {
        out = v->get<int64_t>();
      } else {
        Wrong(key, "a whole number");
      }
    }
  }
  void Text(const char* key, std::string& out) {
    if (const json* v = Get(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        Wrong(key, "a text");
      }
    }
  }
  void Bool(const char* key, bool& out) {
    if (const json* v = Get(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        Wrong(key, "true or false");
      }
    }
  }
  const json* Get(const char* key) const {
    if (!error_.empty()) return nullptr;
    const json* v = Member(j_, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }
  void Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }
  Status Done() const {
    if (error_.empty()) return {};
    return std::unexpected(Error(error_));
  }

 private:
  void Wrong(const char* key, const char* want) { Fail(Sprintf("%s.%s should be %s", what_, key, want)); }
  const json& j_;
  const char* what_;
  std::string error_;
};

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
  Reader r(j, "production");
  r.Int("id", p.id);
  r.Text("title", p.title);
  r.Text("role", p.role);
  r.Int("max_file_bytes", p.max_file_bytes);
  r.Int("max_upload_seconds", p.max_upload_seconds);
  if (auto s = r.Done(); !s) return Fail(s.error());
  return p;
}

Status ReadProductionList(const json& j, ProductionList& out) {
  Reader r(j, "reply");
  r.Bool("upgrade_required", out.upgrade_required);
  r.Text("upgrade_message", out.upgrade_message);
  r.Text("pricing_url", out.pricing_url);
  Status first = r.Done();
  const json* list = j.is_object() ? Member(j, "productions") : nullptr;
  if (list == nullptr || list->is_null()) return first;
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

Result<ProductionList> ProductionListFromJSON(const json& j) {
  ProductionList l;
  if (auto s = ReadProductionList(j, l); !s) return Fail(s.error());
  return l;
}

Result<Folder> FolderFromJSON(const json& j) {
  Folder f;
  Reader r(j, "folder");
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
  if (j.is_null() || (j.is_array() && j.empty())) return out;
  if (!j.is_object()) return Fail("expected an object of choices");
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return Fail(Sprintf("choice %s should be a text", Quote(key).c_str()));
    out.List.push_back({key, value.get<std::string>()});
  }
  return out;
}

}  // namespace vornak
