#include "desktop/app/settings.h"

#include <fstream>
#include <set>
#include <sstream>

#include "core/base/text.h"
#include "core/files/same_folder.h"
#include "platform/atomic_file.h"

namespace vornak::desktop {
namespace fs = std::filesystem;

namespace {

// Repeated separators, "." and ".." resolved, no trailing separator (except the root).
std::string cleanPath(const std::string& p) {
  std::string out = fs::path(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == fs::path::preferred_separator) out.pop_back();
  return out;
}

Error typeError(std::string_view key, std::string_view want) {
  return Error(Sprintf("settings: %s must be %s", Quote(key).c_str(), std::string(want).c_str()));
}

// Strict decoding over `s`: a key present with the wrong type fails the whole decoding.
Status decodeOver(const json& j, Settings& s) {
  if (!j.is_object()) return Fail("settings must be a JSON object");
  auto text = [&](const char* key, std::string& out) -> Status {
    const json* v = Member(j, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Fail(typeError(key, "a text"));
    out = v->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> Status {
    const json* v = Member(j, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_boolean()) return Fail(typeError(key, "true or false"));
    out = v->get<bool>();
    return {};
  };
  auto list = [&](const char* key, std::vector<std::string>& out) -> Status {
    const json* v = Member(j, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array()) return Fail(typeError(key, "a list of texts"));
    std::vector<std::string> items;
    for (const auto& e : *v) {
      if (!e.is_string()) return Fail(typeError(key, "a list of texts"));
      items.push_back(e.get<std::string>());
    }
    out = std::move(items);
    return {};
  };
  if (const json* v = Member(j, "backup_hours"); v != nullptr && !v->is_null()) {
    if (!v->is_number_integer()) return Fail(typeError("backup_hours", "a whole number"));
    s.BackupHours = v->get<int64_t>();
  }
  for (auto st :
       {text("backup_root", s.BackupRoot), flag("auto_backup", s.AutoBackup),
        flag("mirror_footage", s.MirrorFootage), list("library_roots", s.LibraryRoots),
        text("lut_dir", s.LutDir), text("render_dir", s.RenderDir), list("offload_dests", s.OffloadDests)}) {
    if (!st) return st;
  }
  return {};
}

void fixHours(Settings& s) {
  if (s.BackupHours < 1 || s.BackupHours > 168) s.BackupHours = 6;
}

// A folder of a settings request: trimmed; empty stays empty; otherwise absolute and cleaned.
Result<std::string> checkFolder(const std::string& raw) {
  std::string t = TrimSpace(raw);
  if (t.empty()) return t;
  // A NUL cannot be part of a folder's name: such a text names no folder at all.
  if (t.find('\0') != std::string::npos || !fs::path(t).is_absolute())
    return Fail(Quote(t) + " is not a full folder path");
  return cleanPath(t);
}

// Checks every entry, drops the empty ones and the repeats (one folder by the file system's rule);
// order kept.
Result<std::vector<std::string>> checkList(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : raw) {
    auto f = checkFolder(r);
    if (!f) return Fail(f.error());
    if (f->empty()) continue;
    if (!seen.insert(FolderKey(*f)).second) continue;
    out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace

json Settings::ToJSON() const {
  return json{{"backup_root", BackupRoot},     {"auto_backup", AutoBackup},
              {"backup_hours", BackupHours},   {"mirror_footage", MirrorFootage},
              {"library_roots", LibraryRoots}, {"lut_dir", LutDir},
              {"render_dir", RenderDir},       {"offload_dests", OffloadDests}};
}

Settings defaultSettings(const fs::path& home) {
  Settings s;
  s.BackupRoot = (home / "Documents" / "Vornak Backup").string();
  s.LibraryRoots = {(home / "Videos" / "Vornak Footage").string()};
  s.LutDir = (home / "Documents" / "Vornak" / "LUTs").string();
  s.RenderDir = (home / "Videos" / "Vornak Renders").string();
  s.OffloadDests = {(home / "Videos" / "Vornak Footage").string()};
  return s;
}

Settings loadSettings(const fs::path& dir, const fs::path& home) {
  Settings defaults = defaultSettings(home);
  std::ifstream in(dir / kSettingsFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A folder or unreadable file fails the read; garbage fails the parse: both keep the defaults.
  if (!in.good() && !in.eof()) return defaults;
  auto j = ParseJSON(text.str());
  Settings s = defaults;
  if (!j || !decodeOver(*j, s)) return defaults;
  fixHours(s);
  return s;
}

Status saveSettings(const fs::path& dir, const Settings& s) {
  auto text = DumpJSON(s.ToJSON(), 2);
  if (!text) return Fail(text.error());
  return writeFileAtomic(dir / kSettingsFile, *text, 0600);
}

Result<Settings> checkSettings(const json& params, const Settings& current) {
  Settings s = current;
  if (auto st = decodeOver(params, s); !st) return Fail(st.error());
  // Only what the request carries is checked: a setting it leaves alone stays as it is.
  auto given = [&](const char* key) {
    const json* v = Member(params, key);
    return v != nullptr && !v->is_null();
  };
  for (auto [key, f] : {std::pair{"backup_root", &s.BackupRoot}, std::pair{"lut_dir", &s.LutDir},
                        std::pair{"render_dir", &s.RenderDir}}) {
    if (!given(key)) continue;
    auto checked = checkFolder(*f);
    if (!checked) return Fail(checked.error());
    *f = std::move(*checked);
  }
  for (auto [key, l] :
       {std::pair{"library_roots", &s.LibraryRoots}, std::pair{"offload_dests", &s.OffloadDests}}) {
    if (!given(key)) continue;
    auto checked = checkList(*l);
    if (!checked) return Fail(checked.error());
    *l = std::move(*checked);
  }
  fixHours(s);
  return s;
}

}  // namespace vornak::desktop
