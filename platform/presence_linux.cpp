#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "platform/disk.h"
#include "platform/fd.h"
#include "platform/file_status.h"
#include "platform/presence.h"

namespace vornak {

struct PresenceCheck::Folder {
  enum class Kind {
    kListed,  // names below are the folder's entries
    kGone,    // the folder is not there: nothing in it is
    kAsk,     // could not be listed (no read right, say): ask for each path
  };
  Kind kind = Kind::kAsk;
  bool foldsCase = false;
  std::unordered_set<std::string> plain;  // entries that are what they say
  std::unordered_set<std::string> ask;    // links and entries of unknown type: looked up one by one
};

PresenceCheck::PresenceCheck() = default;
PresenceCheck::~PresenceCheck() = default;

const PresenceCheck::Folder& PresenceCheck::folder(std::string_view dir) {
  auto [at, fresh] = folders_.try_emplace(std::string(dir));
  if (!fresh) return *at->second;
  at->second = std::make_unique<Folder>();
  Folder& f = *at->second;
  UniqueFd fd(RetryOnEintr([&] { return ::open(at->first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) f.kind = Folder::Kind::kGone;
    return f;
  }
  f.foldsCase = IgnoresCase(at->first);
  DIR* d = ::fdopendir(fd.get());
  if (!d) return f;
  fd.Release();  // the stream owns it now
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    // A link may point nowhere, and a type the file system does not give may hide one.
    (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? f.ask : f.plain).emplace(e->d_name);
  }
  const bool complete = errno == 0;
  ::closedir(d);
  if (complete) f.kind = Folder::Kind::kListed;
  return f;
}

bool PresenceCheck::Exists(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return FileExists(path);
  const std::string_view dir = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
  const Folder& f = folder(dir);
  switch (f.kind) {
    case Folder::Kind::kGone:
      return false;
    case Folder::Kind::kAsk:
      return FileExists(path);
    case Folder::Kind::kListed:
      break;
  }
  const std::string name = path.substr(slash + 1);
  if (f.plain.contains(name)) return true;
  return (f.foldsCase || f.ask.contains(name)) && FileExists(path);
}

}  // namespace vornak
