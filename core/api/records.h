// Service records that several parts of the programs use, as the service sends them, and the
// ordered choices the service gives for pick lists. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"

namespace vornak {

struct Production {
  int64_t id = 0;
  std::string title;
  std::string role;
  int64_t max_file_bytes = 0;
  int64_t max_upload_seconds = 0;

  json ToJSON() const;
  friend bool operator==(const Production&, const Production&) = default;
};

struct ProductionList {
  std::vector<Production> productions;
  bool upgrade_required = false;
  std::string upgrade_message;
  std::string pricing_url;
};

struct Folder {
  int64_t id = 0;
  std::string name;
  int64_t parent_id = 0;  // 0 at the top

  json ToJSON() const;
  friend bool operator==(const Folder&, const Folder&) = default;
};

struct Choice {
  std::string Key;
  std::string Label;
  friend bool operator==(const Choice&, const Choice&) = default;
};

// An ordered list of choices, read from a JSON object in the order its members are written.
struct Choices {
  std::vector<Choice> List;
  // The label of `key`; the key itself when it is not in the list (so the page still shows
  // something recognisable).
  std::string Label(std::string_view key) const;
};

// Decoders: a member that is present (and not null) with the wrong type is an error, as is a
// value that is not an object; missing members stay zero.
Result<Production> ProductionFromJSON(const json& j);
Result<ProductionList> ProductionListFromJSON(const json& j);
// Reads as much of a productions reply as it can into `out` (the productions that can be read,
// the upgrade notice) and returns the first error met.
Status ReadProductionList(const json& j, ProductionList& out);
Result<Folder> FolderFromJSON(const json& j);
Result<std::vector<Folder>> FoldersFromJSON(const json& j);  // a list (null gives none)
// null or [] gives no choices; anything but an object is "expected an object of choices".
Result<Choices> ChoicesFromJSON(const json& j);

}  // namespace vornak
