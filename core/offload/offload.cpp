#include "core/offload/offload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "core/api/identity.h"
#include "core/base/text.h"
#include "core/files/names.h"
#include "core/offload/copy_pipeline.h"
#include "core/offload/sha256.h"
#include "platform/atomic_file.h"
#include "platform/disk.h"
#include "platform/os_error.h"

namespace vornak {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kRoomMargin = int64_t(64) << 20;

std::function<void(const std::vector<fs::path>&)>& checkHook() {
  static std::function<void(const std::vector<fs::path>&)> hook;
  return hook;
}

Error pathError(const char* op, const fs::path& p, int err) {
  return Error(Sprintf("%s %s: %s", op, p.c_str(), ErrnoText(err).c_str()));
}

struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills the buffer unless the file ends first; the count read, or -1 with errno set.
ssize_t readFull(int fd, std::span<std::byte> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += size_t(n);
  }
  return ssize_t(got);
}

Result<fs::path> cleanAbsolute(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return Fail(Sprintf("could not find %s: %s", p.c_str(), ErrnoText(ec.value()).c_str()));
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();
  return abs;
}

// True when `inner` is `outer` or lies below it, judged by path components.
bool within(const fs::path& inner, const fs::path& outer) {
  fs::path rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

using FolderID = std::pair<dev_t, ino_t>;
std::optional<FolderID> folderID(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FolderID{st.st_dev, st.st_ino};
}

Time fileTime(const struct timespec& ts) {
  return Time(Time::Point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// Lists the card depth-first, names in byte order within each folder, as the record wants it.
class cardWalk {
 public:
  explicit cardWalk(const Context& ctx) : ctx_(ctx) {}

  Status folder(const fs::path& path, const std::string& rel) {
    if (auto e = ctx_.Err()) return Fail(*e);
    struct entry {
      std::string name;
      struct stat st;
    };
    std::vector<entry> entries;
    {
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return Fail(pathError("open", path, errno));
      std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
      if (!dir) {
        int err = errno;
        ::close(fd);
        return Fail(pathError("open", path, err));
      }
      for (;;) {
        errno = 0;
        dirent* d = ::readdir(dir.get());
        if (!d) {
          if (errno != 0) return Fail(pathError("read", path, errno));
          break;
        }
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        entry e{name, {}};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0)
          return Fail(pathError("lstat", path / name, errno));
        entries.push_back(std::move(e));
      }
    }
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
    for (const entry& e : entries) {
      std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      if (S_ISDIR(e.st.st_mode)) {
        if (skipDir(e.name)) continue;
        if (auto r = folder(path / e.name, child); !r) return r;
      } else if (S_ISREG(e.st.st_mode)) {
        // Links, devices and pipes are not footage; "._" files are macOS resource forks and the
        // record is ours, from an earlier offload.
        if (e.name.starts_with("._") || e.name == kOffloadRecordName) continue;
        files.push_back(OffloadFile{child, int64_t(e.st.st_size), {}, fileTime(e.st.st_mtim)});
        bytes += int64_t(e.st.st_size);
      }
    }
    return {};
  }

  std::vector<OffloadFile> files;
  int64_t bytes = 0;

 private:
  const Context& ctx_;
};

Status mkdirAll(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(pathError("mkdir", dir, ENOTDIR));
  }
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir)
    if (auto r = mkdirAll(parent); !r) return r;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(pathError("mkdir", dir, errno));
  return {};
}

// One offload in progress: the targets, the single pipeline for the card pass and the counts
// behind the progress callback.
class offloadRun {
 public:
  offloadRun(const Context& ctx, const fs::path& source, std::vector<fs::path> targets,
             const OffloadProgress& progress, int64_t bytes)
      : ctx_(ctx),
        source_(source),
        targets_(std::move(targets)),
        progress_(progress),
        total_(bytes * int64_t(targets_.size() + 1)),
        pipe_(targets_.size()) {}

  Status copy(OffloadFile& file) {
    const std::string& rel = file.Rel;
    fs::path from = source_ / rel;
    UniqueFd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (src.fd < 0) return readError(rel, errno);
    ::posix_fadvise(src.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<PartFile> parts;
    std::vector<int> fds;
    for (const fs::path& target : targets_) {
      fs::path dest = target / rel;
      if (auto r = mkdirAll(dest.parent_path()); !r) {
        closeAll(parts);
        return Fail(writeError(rel, r.error()));
      }
      fs::path part = dest;
      part += ".part";
      int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        int err = errno;
        closeAll(parts);
        return Fail(writeError(rel, pathError("open", part, err)));
      }
      parts.emplace_back(fd, part);
      fds.push_back(fd);
    }

    pipe_.Begin(fds);
    int64_t read = 0;
    for (;;) {
      if (auto e = ctx_.Err()) return abandon(parts, *e);
      if (auto f = pipe_.Failure())
        return abandon(parts, writeError(rel, pathError(f->op, parts[f->sink].path, f->err)));
      std::span<std::byte> buf = pipe_.Acquire();
      ssize_t n = readFull(src.fd, buf);
      if (n < 0) return abandon(parts, readError(rel, errno).error());
      if (n == 0) break;
      pipe_.Publish(size_t(n));
      read += n;
      done_ += n;
      if (progress_) progress_(rel, done_, total_, "Copying");
    }

    auto digest = pipe_.Finish();
    if (!digest) {
      Error err =
          writeError(rel, pathError(digest.error().op, parts[digest.error().sink].path, digest.error().err));
      closeAll(parts);
      return Fail(err);
    }
    for (PartFile& p : parts) {
      if (::close(std::exchange(p.fd, -1)) != 0) {
        Error err = writeError(rel, pathError("close", p.path, errno));
        closeAll(parts);
        return Fail(err);
      }
    }
    // A copy takes its final name only when all of it is on the disk; rename() replaces an older
    // copy in one step.
    const struct timespec times[2] = {toTimespec(file.ModTime), toTimespec(file.ModTime)};
    while (!parts.empty()) {
      fs::path dest = parts.front().path;
      dest.replace_extension();
      if (::rename(parts.front().path.c_str(), dest.c_str()) != 0) {
        Error err = writeError(rel, pathError("rename", parts.front().path, errno));
        closeAll(parts);
        return Fail(err);
      }
      parts.erase(parts.begin());
      ::utimensat(AT_FDCWD, dest.c_str(), times, 0);  // a copy with today's time is still a good copy
    }
    if (read != file.Size) return Fail(Sprintf("%s changed size while it was being copied", rel.c_str()));
    file.SHA256 = *digest;
    return {};
  }

  Status check(const fs::path& target, const OffloadFile& file) {
    if (auto e = ctx_.Err()) return Fail(*e);
    auto sum = hashFile(ctx_, target / file.Rel, pipe_, [&](int64_t n) {
      done_ += n;
      if (progress_) progress_(file.Rel, done_, total_, "Checking");
    });
    if (!sum) {
      if (IsCancellation(sum.error())) return Fail(sum.error());
      return Fail(Wrap(sum.error(),
                       Sprintf("could not check the copy of %s on %s", file.Rel.c_str(), target.c_str())));
    }
    if (*sum != file.SHA256)
      return Fail(
          Sprintf("the copy of %s on %s does not match the card — do not format the card; copy it again",
                  file.Rel.c_str(), target.c_str()));
    return {};
  }

 private:
  static struct timespec toTimespec(const Time& t) {
    auto ns = t.point().time_since_epoch().count();
    struct timespec ts {};
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    if (ts.tv_nsec < 0) ts.tv_nsec += 1000000000, ts.tv_sec -= 1;
    return ts;
  }

  static std::unexpected<Error> readError(const std::string& rel, int err) {
    return Fail(Error(Sprintf("could not read %s from the card: %s", rel.c_str(), ErrnoText(err).c_str())));
  }
  static Error writeError(const std::string& rel, const Error& cause) {
    return Wrap(cause, Sprintf("could not write %s", rel.c_str()));
  }
  std::unexpected<Error> abandon(std::vector<PartFile>& parts, const Error& err) {
    pipe_.Abandon();
    closeAll(parts);
    return Fail(err);
  }

  const Context& ctx_;
  const fs::path& source_;
  const std::vector<fs::path> targets_;
  const OffloadProgress& progress_;
  const int64_t total_;
  int64_t done_ = 0;
  CopyPipeline pipe_;
};

}  // namespace

json OffloadRecord::ToJSON() const {
  json files = json::array();
  for (const OffloadFile& f : Files) {
    json j;
    j["path"] = f.Rel;
    j["size"] = f.Size;
    j["sha256"] = f.SHA256;
    j["modified"] = f.ModTime.RFC3339Local();
    files.push_back(std::move(j));
  }
  json j;
  j["format"] = Format;
  j["card"] = Card;
  j["source"] = Source;
  j["started"] = Started.RFC3339();
  j["finished"] = Finished.RFC3339();
  j["files"] = std::move(files);
  j["bytes"] = Bytes;
  j["app"] = App;
  return j;
}

bool skipDir(std::string_view name) {
  if (name.starts_with(".")) return true;
  std::string lower = ToLower(name);
  return lower == "$recycle.bin" || lower == "system volume information";
}

PartFile::~PartFile() {
  if (fd >= 0) ::close(fd);
}

PartFile& PartFile::operator=(PartFile&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
    path = std::move(o.path);
  }
  return *this;
}

void closeAll(std::vector<PartFile>& files) {
  for (PartFile& f : files) {
    if (f.fd >= 0) ::close(std::exchange(f.fd, -1));
    ::unlink(f.path.c_str());
  }
  files.clear();
}

void SetOffloadCheckHookForTesting(std::function<void(const std::vector<fs::path>&)> hook) {
  checkHook() = std::move(hook);
}

Result<std::string> hashFile(const Context& ctx, const fs::path& path, CopyPipeline& ring,
                             const std::function<void(int64_t)>& progress) {
  // What we wrote may still be in the page cache; what counts is what the disk holds. Direct
  // reads never come from the cache (not even from pages another program keeps mapped); where
  // the file system refuses them, the cached pages are dropped before reading instead.
  bool direct = true;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
  if (fd.fd < 0 && errno == EINVAL) {
    direct = false;
    fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd.fd < 0) return Fail(pathError("open", path, errno));
  auto buffered = [&] {
    direct = false;
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_DIRECT);
    ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  };
  if (!direct) buffered();

  ring.Begin({});
  for (bool end = false; !end;) {
    if (auto e = ctx.Err()) {
      ring.Abandon();
      return Fail(*e);
    }
    std::span<std::byte> buf = ring.Acquire();
    size_t got = 0;
    while (got < buf.size()) {
      ssize_t n = ::read(fd.fd, buf.data() + got, buf.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL && direct) {
        buffered();  // the file system took the open but not the read
        continue;
      }
      if (n < 0) {
        int err = errno;
        ring.Abandon();
        return Fail(pathError("read", path, err));
      }
      got += size_t(n);
      // A direct read stops short only at the end of the file; reading on would be misaligned.
      if (n == 0 || (direct && got % 4096 != 0)) {
        end = true;
        break;
      }
    }
    if (got == 0) break;
    ring.Publish(got);
    if (progress) progress(int64_t(got));
  }
  auto sum = ring.Finish();  // cannot fail: no sink takes part
  return sum ? *sum : std::string();
}

Result<std::vector<fs::path>> offloadTargets(const fs::path& source, std::string_view card,
                                             const std::vector<fs::path>& destinations) {
  if (destinations.empty()) return Fail("choose at least one place to copy the card to");
  auto src = cleanAbsolute(source);
  if (!src) return Fail(src.error());
  std::error_code ec;
  fs::path real_src = fs::weakly_canonical(*src, ec);
  if (ec) real_src.clear();
  std::string name = SafeName(card);

  struct kept {
    fs::path target;
    std::optional<FolderID> id;
  };
  std::vector<kept> targets;
  for (const fs::path& d : destinations) {
    auto dest = cleanAbsolute(d);
    if (!dest) return Fail(dest.error());
    fs::path target = *dest / name;
    // Also through symbolic links: a copy that lives on the card is lost with the card.
    fs::path real_target = fs::weakly_canonical(target, ec);
    if (within(target, *src) || (!ec && !real_src.empty() && within(real_target, real_src)))
      return Fail(Sprintf("%s is inside the card being copied", d.c_str()));
    // Only the same folder is kept once: names differing in case are different folders here
    // (often different disks), unless the file system says they are one (the same inode).
    std::optional<FolderID> id = folderID(*dest);
    bool seen = std::any_of(targets.begin(), targets.end(), [&](const kept& k) {
      return k.target == target || (id && k.id && *id == *k.id);
    });
    if (!seen) targets.push_back({target, id});
  }
  std::vector<fs::path> out;
  for (kept& k : targets) out.push_back(std::move(k.target));
  return out;
}

Result<OffloadRecord> Offload(const Context& ctx, const fs::path& source, std::string_view card,
                              const std::vector<fs::path>& destinations, const OffloadProgress& progress) {
  auto targets = offloadTargets(source, card, destinations);
  if (!targets) return Fail(targets.error());
  fs::path src = *cleanAbsolute(source);  // offloadTargets has made it absolute already

  OffloadRecord rec;
  rec.Card = SafeName(card);
  rec.Source = src.string();
  rec.Started = Time::Now();
  rec.App = AppName() + " " + Version();

  cardWalk walk(ctx);
  if (auto r = walk.folder(src, ""); !r) {
    if (IsCancellation(r.error())) return Fail(r.error());
    return Fail(Wrap(r.error(), "could not read the card"));
  }
  if (walk.files.empty()) return Fail("there is nothing to copy on that card");
  rec.Files = std::move(walk.files);
  rec.Bytes = walk.bytes;
  std::sort(rec.Files.begin(), rec.Files.end(),
            [](const OffloadFile& a, const OffloadFile& b) { return a.Rel < b.Rel; });

  for (const fs::path& target : *targets) {
    fs::path parent = target.parent_path();
    auto free = FreeSpace(parent);
    if (free && *free < uint64_t(rec.Bytes + kRoomMargin))
      return Fail(Sprintf("%s does not have room for this card (%s needed)", parent.c_str(),
                          HumanBytes(rec.Bytes).c_str()));
  }

  offloadRun run(ctx, src, *targets, progress, rec.Bytes);
  for (OffloadFile& f : rec.Files)
    if (auto r = run.copy(f); !r) return Fail(r.error());

  if (checkHook()) checkHook()(*targets);
  for (const fs::path& target : *targets)
    for (const OffloadFile& f : rec.Files)
      if (auto r = run.check(target, f); !r) return Fail(r.error());

  rec.Finished = Time::Now();
  // Invalid UTF-8 in a card's file names must not cost the proof: such bytes are written as
  // U+FFFD, the copies themselves keep their names.
  std::string text = rec.ToJSON().dump(2, ' ', false, json::error_handler_t::replace);
  for (const fs::path& target : *targets)
    if (auto r = writeFileAtomic(target / kOffloadRecordName, text); !r) return Fail(r.error());
  return rec;
}

}  // namespace vornak
