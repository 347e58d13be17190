#include "core/offload/offload.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/api/identity.h"
#include "core/base/text.h"
#include "core/files/names.h"
#include "core/files/same_folder.h"
#include "core/files/walk_rule.h"
#include "core/offload/copy_pipeline.h"
#include "platform/atomic_file.h"
#include "platform/disk.h"
#include "platform/file_io.h"
#include "platform/file_times.h"
#include "platform/make_dirs.h"
#include "platform/os_error.h"

namespace vornak {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kRoomMargin = int64_t(64) << 20;

std::function<void(const std::vector<fs::path>&)>& CheckHook() {
  static std::function<void(const std::vector<fs::path>&)> hook;
  return hook;
}

Error pathError(const char* op, const fs::path& p, int err) {
  return Error(Sprintf("%s %s: %s", op, p.c_str(), ErrnoText(err).c_str()));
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

// Lists the card depth-first, names in byte order within each folder, as the record wants it.
class CardWalk {
 public:
  explicit CardWalk(const Context& ctx) : ctx_(ctx) {}

  // Adds the files of the folder at `path` (`rel` below the card) and of the folders in it.
  Status Folder(const fs::path& path, const std::string& rel) {
    if (auto e = ctx_.Err()) return Fail(*e);
    struct Entry {
      std::string name;
      fs::path path;
      fs::file_type type;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    {
      // Listed whole and closed before going deeper: a deep card must not hold a folder open per level.
      fs::directory_iterator it(path, ec);
      if (ec) return Fail(pathError("open", path, ec.value()));
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        fs::file_status st = it->symlink_status(sec);
        if (sec) return Fail(pathError("lstat", it->path(), sec.value()));
        entries.push_back({it->path().filename().string(), it->path(), st.type()});
      }
      if (ec) return Fail(pathError("read", path, ec.value()));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
      std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      if (e.type == fs::file_type::directory) {
        if (skipDir(e.name)) continue;
        if (auto r = Folder(e.path, child); !r) return r;
      } else if (e.type == fs::file_type::regular) {
        // Links, devices and pipes are not footage; "._" files are macOS resource forks and the
        // record is ours, from an earlier offload.
        if (e.name.starts_with("._") || e.name == kOffloadRecordName) continue;
        uintmax_t size = fs::file_size(e.path, ec);
        if (ec) return Fail(pathError("lstat", e.path, ec.value()));
        fs::file_time_type modified = fs::last_write_time(e.path, ec);
        if (ec) return Fail(pathError("lstat", e.path, ec.value()));
        files_.push_back(
            OffloadFile{child, int64_t(size), {}, Time(std::chrono::file_clock::to_sys(modified))});
        bytes_ += int64_t(size);
      }
    }
    return {};
  }

  std::vector<OffloadFile>& files() { return files_; }
  int64_t bytes() const { return bytes_; }

 private:
  const Context& ctx_;
  std::vector<OffloadFile> files_;
  int64_t bytes_ = 0;
};

// One offload in progress: the targets, the single pipeline for the card pass and the counts
// behind the progress callback.
class OffloadRun {
 public:
  OffloadRun(const Context& ctx, const fs::path& source, std::vector<fs::path> targets,
             const OffloadProgress& progress, int64_t bytes)
      : ctx_(ctx),
        source_(source),
        targets_(std::move(targets)),
        progress_(progress),
        total_(bytes * int64_t(targets_.size() + 1)),
        pipe_(targets_.size()) {}

  // Copies one card file to every target through ".part" files and records its digest.
  Status Copy(OffloadFile& file) {
    const std::string& rel = file.Rel;
    auto src = InputFile::Open(source_ / rel);
    if (!src) return readError(rel, src.error());

    std::vector<PartFile> parts;
    std::vector<OutputFile*> sinks;
    for (const fs::path& target : targets_) {
      fs::path dest = target / rel;
      if (auto r = MakeDirs(dest.parent_path(), 0755); !r) {
        closeAll(parts);
        return Fail(writeError(rel, r.error()));
      }
      fs::path part = dest;
      part += ".part";
      auto out = OutputFile::Create(part, 0666);
      if (!out) {
        closeAll(parts);
        return Fail(writeError(rel, pathError("open", part, out.error())));
      }
      parts.push_back(PartFile{std::move(*out), part});
    }
    for (PartFile& p : parts) sinks.push_back(&p.file);

    pipe_.Begin(sinks);
    int64_t read = 0;
    for (;;) {
      if (auto e = ctx_.Err()) return abandon(parts, *e);
      if (auto f = pipe_.Failure())
        return abandon(parts, writeError(rel, pathError(f->op, parts[f->sink].path, f->err)));
      std::span<std::byte> buf = pipe_.Acquire();
      auto n = src->ReadFull(buf);
      if (!n) return abandon(parts, readError(rel, n.error()).error());
      if (*n == 0) break;
      pipe_.Publish(*n);
      read += int64_t(*n);
      done_ += int64_t(*n);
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
      if (auto r = p.file.Close(); !r) {
        Error err = writeError(rel, pathError("close", p.path, r.error()));
        closeAll(parts);
        return Fail(err);
      }
    }
    // A copy takes its final name only when all of it is on the disk; the rename replaces an
    // older copy in one step.
    while (!parts.empty()) {
      fs::path dest = parts.front().path;
      dest.replace_extension();
      std::error_code ec;
      fs::rename(parts.front().path, dest, ec);
      if (ec) {
        Error err = writeError(rel, pathError("rename", parts.front().path, ec.value()));
        closeAll(parts);
        return Fail(err);
      }
      parts.erase(parts.begin());
      SetFileTimes(dest, file.ModTime);  // a copy with today's time is still a good copy
    }
    if (read != file.Size) return Fail(Sprintf("%s changed size while it was being copied", rel.c_str()));
    file.SHA256 = *digest;
    return {};
  }

  // Proves the copy of `file` on `target` by reading it back from the disk.
  Status Check(const fs::path& target, const OffloadFile& file) {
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

bool skipDir(std::string_view name) { return SkippedFolder(name); }

void closeAll(std::vector<PartFile>& files) {
  for (PartFile& f : files) {
    (void)f.file.Close();
    std::error_code ec;
    fs::remove(f.path, ec);
  }
  files.clear();
}

void SetOffloadCheckHookForTesting(std::function<void(const std::vector<fs::path>&)> hook) {
  CheckHook() = std::move(hook);
}

Result<std::string> hashFile(const Context& ctx, const fs::path& path, CopyPipeline& ring,
                             const std::function<void(int64_t)>& progress) {
  // What we wrote may still be in the page cache; what counts is what the disk holds.
  auto file = InputFile::OpenUncached(path);
  if (!file) return Fail(pathError("open", path, file.error()));

  ring.Begin({});
  for (;;) {
    if (auto e = ctx.Err()) {
      ring.Abandon();
      return Fail(*e);
    }
    std::span<std::byte> buf = ring.Acquire();
    auto got = file->ReadFull(buf);
    if (!got) {
      ring.Abandon();
      return Fail(pathError("read", path, got.error()));
    }
    if (*got == 0) break;
    ring.Publish(*got);
    if (progress) progress(int64_t(*got));
    if (*got < buf.size()) break;  // the end of the file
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

  struct Kept {
    fs::path target;
    fs::path dest;  // the destination as made absolute, to compare with the others on the disk
  };
  std::vector<Kept> targets;
  for (const fs::path& d : destinations) {
    auto dest = cleanAbsolute(d);
    if (!dest) return Fail(dest.error());
    fs::path target = *dest / name;
    // Also through symbolic links: a copy that lives on the card is lost with the card.
    fs::path real_target = fs::weakly_canonical(target, ec);
    if (within(target, *src) || (!ec && !real_src.empty() && within(real_target, real_src)))
      return Fail(Sprintf("%s is inside the card being copied", d.c_str()));
    // Nor the other way round: copies made into a folder that holds the card (or is the card)
    // would replace the card's own files.
    if (within(*src, target) || (!ec && !real_src.empty() && within(real_src, real_target)))
      return Fail(Sprintf("the card is inside %s, where its copy would go — choose a place outside the card",
                          target.c_str()));
    // Only the same folder is kept once: names differing in case are different folders here
    // (often different disks), unless the file system says they are one.
    bool seen = std::any_of(targets.begin(), targets.end(),
                            [&](const Kept& k) { return k.target == target || SameFolder(*dest, k.dest); });
    if (!seen) targets.push_back({target, *dest});
  }
  std::vector<fs::path> out;
  for (Kept& k : targets) out.push_back(std::move(k.target));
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

  CardWalk walk(ctx);
  if (auto r = walk.Folder(src, ""); !r) {
    if (IsCancellation(r.error())) return Fail(r.error());
    return Fail(Wrap(r.error(), "could not read the card"));
  }
  if (walk.files().empty()) return Fail("there is nothing to copy on that card");
  rec.Files = std::move(walk.files());
  rec.Bytes = walk.bytes();
  std::sort(rec.Files.begin(), rec.Files.end(),
            [](const OffloadFile& a, const OffloadFile& b) { return a.Rel < b.Rel; });

  for (const fs::path& target : *targets) {
    fs::path parent = target.parent_path();
    auto free = FreeSpace(parent);
    if (free && *free < uint64_t(rec.Bytes + kRoomMargin))
      return Fail(Sprintf("%s does not have room for this card (%s needed)", parent.c_str(),
                          HumanBytes(rec.Bytes).c_str()));
  }

  OffloadRun run(ctx, src, *targets, progress, rec.Bytes);
  for (OffloadFile& f : rec.Files)
    if (auto r = run.Copy(f); !r) return Fail(r.error());

  if (CheckHook()) CheckHook()(*targets);
  for (const fs::path& target : *targets)
    for (const OffloadFile& f : rec.Files)
      if (auto r = run.Check(target, f); !r) return Fail(r.error());

  rec.Finished = Time::Now();
  // Invalid UTF-8 in a card's file names must not cost the proof: such bytes are written as
  // U+FFFD, the copies themselves keep their names.
  std::string text = DumpJSON(rec.ToJSON(), 2).value_or("");
  for (const fs::path& target : *targets)
    if (auto r = writeFileAtomic(target / kOffloadRecordName, text); !r) return Fail(r.error());
  return rec;
}

}  // namespace vornak
