// An open file, for code that reads parts of a file (a chunk of an upload, the first megabytes
// of a clip) or writes one whole from memory, without reaching for the system's calls itself.
//
// Errors: every failure's text is the system's reason alone ("no such file or directory"), as
// ErrnoText gives it; the caller says what it was doing and to which file ("open /a/b: ...").
//
// Thread-safety: ReadAt may be called from several threads at once on one File (it keeps no
// position); Read, Write, Sync and Close change the file's state and need one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "core/base/error.h"

namespace vornak {

class File {
 public:
  // Opens an existing file for reading without waiting: a FIFO, socket or device is refused
  // ("not a regular file"), since reading one may block for ever.
  static Result<File> OpenRead(const std::filesystem::path& path);
  // Opens a file for writing, made with `mode` (before the umask) when missing and emptied when
  // there.
  static Result<File> Create(const std::filesystem::path& path, unsigned mode);
  // Makes a new file for writing: fails when anything (a file, a link) already has the name, so a
  // planted link can never send the bytes elsewhere.
  static Result<File> CreateNew(const std::filesystem::path& path, unsigned mode);

  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  // The file's size now.
  Result<int64_t> Size() const;
  // Reads up to out.size() bytes starting `offset` bytes into the file; fewer only at its end
  // (0 there).
  Result<size_t> ReadAt(int64_t offset, std::span<char> out) const;
  // Reads up to out.size() bytes from the current position onwards; 0 at the end.
  Result<size_t> Read(std::span<char> out);
  // Writes all of `bytes` at the current position.
  Status Write(std::string_view bytes);
  // Waits until everything written is on the disk: a rename that follows then never leaves the
  // new name pointing at blocks a crash lost.
  Status Sync();
  // Closes the file, reporting what the system only reports then (a full disk on a network
  // folder, say). The destructor closes a file not closed here and ignores such failures.
  Status Close();

 private:
  struct Handle;
  explicit File(std::unique_ptr<Handle> h);
  std::unique_ptr<Handle> h_;
};

}  // namespace vornak
