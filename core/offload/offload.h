// Card offload: copies a camera card (or any folder) to one or more destinations at once and
// proves every copy by SHA-256 before anyone may call it safe to format the card.
//
// Offload reads each card file once, writing it to every destination through a ".part" file while
// computing its digest; then it reads every copy back from its own disk and compares; only then
// does it leave the record "vornak-offload.json" beside each copy. A target without that record
// is not proven.
//
// Offload runs on the caller's thread (it starts and joins its own helper threads) and calls
// `progress` on that thread. Each call has its own buffers and record; several offloads may run
// at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/timefmt.h"
#include "core/offload/copy_pipeline.h"
#include "platform/file_io.h"

namespace vornak {

struct OffloadFile {
  std::string Rel;     // path relative to the card, "/" separators
  int64_t Size = 0;    // bytes
  std::string SHA256;  // 64 lower-case hex digits
  Time ModTime;        // the card file's modification time (written in local time with offset)
};

// What "vornak-offload.json" holds.
struct OffloadRecord {
  std::string Format = "vornak-offload-1";
  std::string Card;    // the card name after SafeName
  std::string Source;  // absolute path of the card or folder copied
  Time Started, Finished;
  std::vector<OffloadFile> Files;  // sorted by path (byte order)
  int64_t Bytes = 0;
  std::string App;  // AppName + " " + Version

  // The record's JSON, keys in the file's order.
  json ToJSON() const;
};

inline constexpr std::string_view kOffloadRecordName = "vornak-offload.json";

// (file relative path, bytes done, bytes total, phase "Copying" or "Checking"). The total is the
// card's bytes times (targets + 1): one read of the card plus one check per target.
using OffloadProgress =
    std::function<void(const std::string& rel, int64_t done, int64_t total, const std::string& phase)>;

Result<OffloadRecord> Offload(const Context& ctx, const std::filesystem::path& source, std::string_view card,
                              const std::vector<std::filesystem::path>& destinations,
                              const OffloadProgress& progress = {});

// The folders the card will be copied into (destination / card name), each kept once, in the
// order given; fails for no destination or a destination inside the card. Offload uses it before
// anything else; callers use it to say how many copies they asked for.
Result<std::vector<std::filesystem::path>> offloadTargets(
    const std::filesystem::path& source, std::string_view card,
    const std::vector<std::filesystem::path>& destinations);

// Whether a folder of the card is left out: hidden folders and Windows' own (SkippedFolder).
bool skipDir(std::string_view name);

// The file's SHA-256 as lower-case hex, read from the disk (its cached pages are dropped first)
// through `ring`'s buffers, so that reading the next piece overlaps hashing this one; `progress`
// gets the size of every piece read. The ring must have no file in progress.
Result<std::string> hashFile(const Context& ctx, const std::filesystem::path& path, CopyPipeline& ring,
                             const std::function<void(int64_t)>& progress);

// A ".part" file open for writing; closed (but not deleted) when destroyed.
struct PartFile {
  OutputFile file;
  std::filesystem::path path;
};

// Closes every file and deletes it by name: how unfinished ".part" files are discarded.
void closeAll(std::vector<PartFile>& files);

// Tests only: called between the copy pass and the check pass with the targets kept, so that a
// test can damage a copy the way a failing disk would. Set it while no offload runs.
void SetOffloadCheckHookForTesting(std::function<void(const std::vector<std::filesystem::path>&)> hook);

}  // namespace vornak
