// A lock that one holder at a time may have on a file, across processes and within one: each
// program's single-instance guard holds one, and the backup run holds one per data folder, so the
// scheduled backup and `vornak backup` never write one backup state at the same time. The system lets the
// lock go when its holder ends, however it ends, so a killed run leaves nothing to clear.
//
// Any thread; a FileLock is held until it is destroyed.
#pragma once

#include <filesystem>
#include <memory>

#include "core/base/error.h"

namespace vornak {

// "held by another": TryLock found the lock taken.
extern const Error ErrLockHeld;

class FileLock {
 public:
  // The lock on `path` (the file is made when missing), ErrLockHeld when someone holds it, or why
  // the file could not be opened.
  static Result<FileLock> TryLock(const std::filesystem::path& path);

  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;
  ~FileLock();

 private:
  struct Handle;
  explicit FileLock(std::unique_ptr<Handle> h);
  std::unique_ptr<Handle> h_;
};

}  // namespace vornak
