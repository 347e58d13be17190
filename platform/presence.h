// Whether files are there, for many paths at once: the state view asks this for every camera file
// and proxy of the queue at each push. Each folder is listed once, instead of one lookup per path;
// a new PresenceCheck sees the disk as it is now (a pulled card shows at the very next view).
//
// The answers are those of FileExists: links are followed, folders count as present, and on a file
// system that ignores letter case (a FAT or exFAT card, a case-folding folder) a name in another
// case is present too. Thread-safety: one owner at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vornak {

class PresenceCheck {
 public:
  PresenceCheck();
  ~PresenceCheck();
  PresenceCheck(const PresenceCheck&) = delete;
  PresenceCheck& operator=(const PresenceCheck&) = delete;

  bool Exists(const std::string& path);

 private:
  struct Folder;
  const Folder& folder(std::string_view dir);

  std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;
};

}  // namespace vornak
