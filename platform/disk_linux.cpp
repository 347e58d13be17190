/*
 * Answers questions about mounted volumes by asking the kernel afresh on each call, with no state
 * kept in between. IsMountPoint and VolumeLabel both go through FindMount, which scans the mount
 * table; VolumeLabel then takes the device it names to libblkid and, when that gives no label, to
 * the links in /dev/disk/by-label. FreeSpace and IgnoresCase skip the table and query the file
 * system that holds the path. Failures end as an empty string, nullopt or false, so callers cannot
 * tell "none" from "could not be read".
 */
#include <blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/base/text.h"
#include "platform/disk.h"
#include "platform/fd.h"

namespace vornak {

namespace {

// mountinfo escapes spaces and other bytes in paths as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs three characters after the backslash; a shorter or non-octal tail is copied as it
    // stands. "\040" makes v 0, 4, then 32: a space.
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') ok = false;
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out += char(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct Mount {
  std::string point, source;
};

std::optional<Mount> FindMount(const std::filesystem::path& p) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::optional<Mount> found;
  // Matching is by text: symbolic links are not resolved, and a trailing slash is cut
  // ("/media/card/" becomes "/media/card") because the table lists mount points without one.
  std::string want = p.lexically_normal().string();
  while (want.size() > 1 && want.back() == '/') want.pop_back();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point, field;
    fields >> id >> parent >> devno >> root >> point;
    // A varying number of optional fields precedes the "-", so type and source can only be found
    // by skipping to it.
    while (fields >> field && field != "-") {
    }
    std::string fstype, source;
    fields >> fstype >> source;
    if (Unescape(point) == want) found = Mount{want, Unescape(source)};  // the last mount wins
  }
  return found;
}

std::string LabelFromBlkid(const std::string& device) {
  std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> pr(
      blkid_new_probe_from_filename(device.c_str()), &blkid_free_probe);
  if (!pr) return {};
  blkid_probe_enable_superblocks(pr.get(), 1);
  blkid_probe_set_superblocks_flags(pr.get(), BLKID_SUBLKS_LABEL);
  // Anything but 0 means nothing was recognised, the signatures conflict, or reading failed.
  if (blkid_do_safeprobe(pr.get()) != 0) return {};
  const char* value = nullptr;
  if (blkid_probe_lookup_value(pr.get(), "LABEL", &value, nullptr) != 0 || !value) return {};
  // The text belongs to the probe; the returned string copies it before `pr` frees it.
  return value;
}

std::string LabelFromByLabel(const std::string& device) {
  std::error_code ec;
  auto dev = std::filesystem::canonical(device, ec);
  if (ec) return {};
  for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-label", ec)) {
    std::error_code ec2;
    // Both sides are resolved, so a device named through a link still matches.
    if (std::filesystem::canonical(entry.path(), ec2) == dev && !ec2) {
      // udev escapes unsafe bytes in link names as \xNN.
      std::string name = entry.path().filename().string(), out;
      for (size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() && std::isxdigit(name[i + 2]) &&
            std::isxdigit(name[i + 3])) {
          out += char(std::strtol(name.substr(i + 2, 2).c_str(), nullptr, 16));
          // With the loop's own step this passes all four characters: "\x20" becomes one space.
          i += 3;
        } else {
          out += name[i];
        }
      }
      return out;
    }
  }
  return {};
}

}  // namespace

bool IsMountPoint(const std::filesystem::path& p) { return FindMount(p).has_value(); }

std::string VolumeLabel(const std::filesystem::path& root) {
  auto m = FindMount(root);
  // Sources such as "proc" or a network share have no device to probe.
  if (!m || !m->source.starts_with("/dev/")) return {};
  std::string label = LabelFromBlkid(m->source);
  if (label.empty()) label = LabelFromByLabel(m->source);
  return label;
}

std::optional<uint64_t> FreeSpace(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for root and counts in f_frsize units: 1000 blocks of 4096
  // are 4096000 bytes.
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

bool IgnoresCase(const std::filesystem::path& path) {
  std::filesystem::path p = path.lexically_normal();
  std::error_code ec;
  while (!std::filesystem::exists(p, ec) && p.has_relative_path()) p = p.parent_path();
  struct statfs st {};
  if (::statfs(p.c_str(), &st) != 0) return false;
  if (st.f_type == MSDOS_SUPER_MAGIC || st.f_type == EXFAT_SUPER_MAGIC) return true;
  // Case folding is set per folder, so the flag is read from the folder itself; for a plain file
  // the open fails and the answer is false.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;  // an int, whatever the request's declared type says
  return fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
}

}  // namespace vornak
