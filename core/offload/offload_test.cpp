#include "core/offload/offload.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/api/identity.h"
#include "core/base/text.h"
#include "core/files/names.h"
#include "platform/disk.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int64_t kMiB = 1 << 20;

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> Shell(const std::string& cmd) {
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

std::string Sha256sum(const fs::path& p) {
  auto out = Shell("sha256sum < " + ShellQuote(p.string()));
  return out ? out->substr(0, 64) : "sha256sum failed";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file of `size` bytes whose content depends on `seed`, so that a swapped or shifted copy shows.
void WriteFile(const fs::path& p, int64_t size, int seed = 1) {
  fs::create_directories(p.parent_path());
  std::string data(size_t(size), '\0');
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (auto& c : data) c = char((x = x * 1664525u + 1013904223u) >> 24);
  std::ofstream(p, std::ios::binary) << data;
}

void SetMTime(const fs::path& p, const Time& t) {
  auto ns = t.point().time_since_epoch().count();
  struct timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

Time MTime(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return Time(
      Time::Point(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Every file below `dir` whose name ends in ".part".
std::vector<std::string> PartFiles(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().string().ends_with(".part")) out.push_back(it->path().string());
  return out;
}

bool Root() { return ::geteuid() == 0; }

// A file system mounted at `at` by a shell command for one test (root only), unmounted when the
// test leaves its scope, however it leaves.
class ScopedMount {
 public:
  ScopedMount(const fs::path& at, const std::string& mount_command) : at_(at) {
    fs::create_directories(at);
    ok_ = Shell(mount_command).has_value();
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount() {
    if (ok_) Shell("umount " + ShellQuote(at_));
  }
  bool ok() const { return ok_; }

 private:
  fs::path at_;
  bool ok_ = false;
};

// A small tmpfs of exactly `bytes`.
ScopedMount Tmpfs(const fs::path& at, int64_t bytes) {
  return ScopedMount(at, Sprintf("mount -t tmpfs -o size=%lld tmpfs %s", static_cast<long long>(bytes),
                                 ShellQuote(at).c_str()));
}

class OffloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "offload-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);  // the unreadable-file cases run with another user's file rights
    card_ = root_ / "card";
    SetClientIdentity({"vornak-desktop", "Vornak for Windows", "VornakForWindows", "3.0.0"});
  }
  void TearDown() override {
    SetOffloadCheckHookForTesting(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (!elsewhere_.empty()) fs::remove_all(elsewhere_, ec);
  }

  // A card as cameras and computers leave them: footage in DCIM and PRIVATE, resource forks,
  // hidden and system folders, an earlier record, a link, an empty file, awkward names.
  void MakeCard() {
    WriteFile(card_ / "DCIM/100CANON/A001.MOV", 9 * kMiB + 3, 1);  // more than two pieces
    WriteFile(card_ / "DCIM/100CANON/A002.MOV", 4 * kMiB, 2);      // exactly one piece
    WriteFile(card_ / "DCIM/100CANON/._A001.MOV", 4096, 3);
    WriteFile(card_ / "DCIM-2/B001.MOV", 1000, 4);  // sorts before "DCIM/" in byte order
    WriteFile(card_ / "PRIVATE/M4ROOT/CLIP/C0001.MP4", 70000, 5);
    WriteFile(card_ / ".Trashes/501/old.MOV", 100, 6);
    WriteFile(card_ / "$RECYCLE.BIN/x.MOV", 100, 7);
    WriteFile(card_ / "System Volume Information/IndexerVolumeGuid", 76, 8);
    WriteFile(card_ / "vornak-offload.json", 10, 9);
    WriteFile(card_ / "EMPTY.TXT", 0);
    WriteFile(card_ / "line\nbreak.wav", 10, 10);
    WriteFile(card_ / "bad\xff.wav", 11, 11);
    fs::create_symlink("DCIM/100CANON/A002.MOV", card_ / "link.MOV");
  }

  fs::path root_, card_;
  fs::path elsewhere_;  // a second scratch folder on another file system, removed like root_
};

TEST_F(OffloadTest, CopiesEveryFileOnceAndProvesIt) {
  MakeCard();
  Time shot = *ParseRFC3339("2023-06-01T10:20:30.123456789Z");
  SetMTime(card_ / "DCIM/100CANON/A001.MOV", shot);
  const char* saved_tz = std::getenv("TZ");
  std::string old_tz = saved_tz ? saved_tz : "";
  setenv("TZ", "IST-05:30", 1);
  tzset();

  fs::path d1 = root_ / "backup1", d2 = root_ / "backup2";
  std::vector<std::string> phases;
  std::vector<int64_t> dones;
  int64_t total = 0;
  auto rec = Offload(Context::Background(), card_, "Day 1: A/B", {d1, d2, d1.string() + "/"},
                     [&](const std::string&, int64_t done, int64_t t, const std::string& phase) {
                       if (phases.empty() || phases.back() != phase) phases.push_back(phase);
                       dones.push_back(done);
                       total = t;
                     });
  if (saved_tz)
    setenv("TZ", old_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  ASSERT_TRUE(rec) << rec.error().Message();

  const std::vector<std::string> want_paths = {
      "DCIM-2/B001.MOV", "DCIM/100CANON/A001.MOV",        "DCIM/100CANON/A002.MOV",
      "EMPTY.TXT",       "PRIVATE/M4ROOT/CLIP/C0001.MP4", "bad\xff.wav",
      "line\nbreak.wav",
  };
  std::vector<std::string> paths;
  int64_t bytes = 0;
  for (const auto& f : rec->Files) {
    SCOPED_TRACE(f.Rel);
    paths.push_back(f.Rel);
    bytes += f.Size;
    EXPECT_EQ(f.Size, int64_t(fs::file_size(card_ / f.Rel)));
    EXPECT_EQ(f.SHA256, Sha256sum(card_ / f.Rel));
  }
  EXPECT_EQ(paths, want_paths);
  EXPECT_EQ(rec->Bytes, bytes);
  EXPECT_EQ(rec->Card, SafeName("Day 1: A/B"));
  EXPECT_EQ(rec->Source, card_.string());
  EXPECT_EQ(rec->App, "Vornak for Windows 3.0.0");
  EXPECT_LE(rec->Started, rec->Finished);

  // One read of the card plus one check per distinct target: d1 given twice counts once.
  EXPECT_EQ(total, bytes * 3);
  EXPECT_EQ(phases, (std::vector<std::string>{"Copying", "Checking"}));
  EXPECT_TRUE(std::is_sorted(dones.begin(), dones.end()));
  EXPECT_EQ(dones.back(), total);

  for (const fs::path& d : {d1, d2}) {
    SCOPED_TRACE(d);
    fs::path target = d / rec->Card;
    for (const auto& f : rec->Files) {
      EXPECT_EQ(Sha256sum(target / f.Rel), f.SHA256) << f.Rel;
      EXPECT_EQ(MTime(target / f.Rel), MTime(card_ / f.Rel)) << f.Rel;
    }
    EXPECT_FALSE(fs::exists(target / "DCIM/100CANON/._A001.MOV"));
    EXPECT_FALSE(fs::exists(target / ".Trashes"));
    EXPECT_FALSE(fs::exists(target / "link.MOV"));
    EXPECT_THAT(PartFiles(d), ::testing::IsEmpty());

    std::string text = ReadFile(target / "vornak-offload.json");
    EXPECT_THAT(text, StartsWith("{\n  \"format\": \"vornak-offload-1\",\n  \"card\": "));
    auto j = ParseJSON(text);
    ASSERT_TRUE(j);
    std::vector<std::string> keys;
    for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "card", "source", "started", "finished", "files",
                                              "bytes", "app"}));
    EXPECT_THAT(GetString(*j, "started"), ::testing::EndsWith("Z"));
    EXPECT_THAT(GetString(*j, "finished"), ::testing::EndsWith("Z"));
    EXPECT_EQ(GetInt(*j, "bytes"), bytes);
    const json& files = (*j)["files"];
    ASSERT_EQ(files.size(), want_paths.size());
    EXPECT_EQ(GetString(files[1], "path"), "DCIM/100CANON/A001.MOV");
    EXPECT_EQ(GetString(files[1], "modified"), "2023-06-01T15:50:30.123456789+05:30");
    EXPECT_EQ(GetString(files[1], "sha256"), rec->Files[1].SHA256);
    EXPECT_EQ(GetInt(files[1], "size"), 9 * kMiB + 3);
    EXPECT_EQ(GetString(files[5], "path"), "bad\xef\xbf\xbd.wav");  // invalid UTF-8 written as U+FFFD
    EXPECT_EQ(GetString(files[6], "path"), "line\nbreak.wav");
  }
}

TEST_F(OffloadTest, KeepsEachFolderOnce) {
  fs::path d = root_ / "Backup";
  fs::create_directories(d);
  fs::create_directories(root_ / "backup");
  fs::create_symlink(d, root_ / "alias");
  const struct {
    const char* name;
    std::vector<fs::path> given;
    std::vector<fs::path> want;
  } cases[] = {
      {"same folder, once with a trailing slash", {d, d.string() + "/"}, {d / "Card"}},
      {"same folder with dot segments", {d, root_ / "x/../Backup"}, {d / "Card"}},
      {"same folder through a link", {d, root_ / "alias"}, {d / "Card"}},
      {"names differing in case are two folders", {d, root_ / "backup"}, {d / "Card", root_ / "backup/Card"}},
      {"a folder still to be made, once through a link",
       {root_ / "alias/New", d / "New"},
       {root_ / "alias/New/Card"}},
      {"folders still to be made differing in case, on a file system that minds case",
       {d / "New", d / "NEW"},
       {d / "New/Card", d / "NEW/Card"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = offloadTargets(card_, "Card", c.given);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// On a FAT card or disk "Backup" and "BACKUP" are one folder, even before it exists.
TEST_F(OffloadTest, KeepsOnceWhatACaseBlindDiskMakesOneFolder) {
  if (!Root()) GTEST_SKIP() << "mounting a FAT image needs root; case-blind destinations not tested";
  fs::path image = root_ / "fat.img", mnt = root_ / "fat";
  if (!Shell("mkfs.vfat -C " + ShellQuote(image) + " 8192"))
    GTEST_SKIP() << "no mkfs.vfat; case-blind destinations not tested";
  ScopedMount m(mnt, "mount -o loop " + ShellQuote(image) + " " + ShellQuote(mnt));
  if (!m.ok()) GTEST_SKIP() << "this kernel cannot mount FAT; case-blind destinations not tested";
  EXPECT_TRUE(IgnoresCase(mnt / "Backup"));
  auto got = offloadTargets(card_, "Card", {mnt / "Backup/Day 1", mnt / "BACKUP/day 1"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<fs::path>{mnt / "Backup/Day 1/Card"}));
}

// A card inside the folder its copy would go to: the copies would be written over the card's
// own files. Refused, by path and through links, with the card untouched.
TEST_F(OffloadTest, RefusesACardInsideItsCopysFolder) {
  fs::path t = root_ / "t";
  fs::path card = t / "C/DCIM";
  WriteFile(card / "A.MOV", 1000, 1);
  WriteFile(card / "DCIM/A.MOV", 2000, 2);
  fs::create_symlink(t, root_ / "link-t");
  const std::string want = "the card is inside " + (t / "C").string() +
                           ", where its copy would go — choose a place outside the card";
  const struct {
    const char* name;
    fs::path dest;
    std::string want;
  } cases[] = {
      {"by path", t, want},
      {"through a link", root_ / "link-t",
       "the card is inside " + (root_ / "link-t/C").string() +
           ", where its copy would go — choose a place outside the card"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = Offload(Context::Background(), card, "C", {c.dest});
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().Message(), c.want);
  }
  EXPECT_FALSE(fs::exists(t / "C/A.MOV"));
  WriteFile(root_ / "as-made/A.MOV", 1000, 1);
  EXPECT_EQ(Sha256sum(card / "A.MOV"), Sha256sum(root_ / "as-made/A.MOV")) << "a card file was replaced";
}

TEST_F(OffloadTest, RefusesBeforeWritingAnything) {
  MakeCard();
  fs::create_directories(root_ / "empty/.hidden");
  WriteFile(root_ / "empty/._A001.MOV", 10);
  WriteFile(root_ / "empty/.hidden/A.MOV", 10);
  WriteFile(root_ / "empty/vornak-offload.json", 10);
  fs::create_symlink(card_ / "DCIM", root_ / "into-card");
  const struct {
    const char* name;
    fs::path source;
    std::string card;
    std::vector<fs::path> dests;
    std::string want;
  } cases[] = {
      {"no destination", card_, "Card", {}, "choose at least one place to copy the card to"},
      {"destination in the card",
       card_,
       "Card",
       {root_ / "out", card_ / "DCIM"},
       (card_ / "DCIM").string() + " is inside the card being copied"},
      {"the card itself", card_, "card", {root_}, root_.string() + " is inside the card being copied"},
      {"a folder named like a parent",
       card_,
       "Card",
       {card_ / "..x"},
       (card_ / "..x").string() + " is inside the card being copied"},
      {"through a link into the card",
       card_,
       "Card",
       {root_ / "into-card"},
       (root_ / "into-card").string() + " is inside the card being copied"},
      {"only hidden, resource forks and an old record",
       root_ / "empty",
       "Card",
       {root_ / "out"},
       "there is nothing to copy on that card"},
      {"no card",
       root_ / "missing",
       "Card",
       {root_ / "out"},
       "could not read the card: open " + (root_ / "missing").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = Offload(Context::Background(), c.source, c.card, c.dests);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().Message(), c.want);
  }
  EXPECT_FALSE(fs::exists(root_ / "out"));
  EXPECT_FALSE(fs::exists(card_ / "DCIM/Card"));
  EXPECT_FALSE(fs::exists(card_ / "..x"));
}

TEST_F(OffloadTest, NeedsRoomForTheCardPlusMargin) {
  if (!Root()) GTEST_SKIP() << "mounting a small tmpfs needs root; room check not tested";
  const int64_t margin = 64 * kMiB;
  const int64_t tmpfs = margin + 2 * kMiB;
  // The exact free space is whatever the mounted tmpfs reports, read before each case.
  const struct {
    const char* name;
    int64_t extra;  // card bytes beyond free space minus the margin
    bool huge;      // a 5 GiB sparse card instead
  } cases[] = {
      {"exactly the card plus 64 MiB", 0, false},
      {"one byte less", 1, false},
      {"a card far larger than the disk", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path mnt = root_ / "small", card = root_ / c.name;
    ScopedMount m = Tmpfs(mnt, tmpfs);
    ASSERT_TRUE(m.ok()) << "mount failed";
    auto free = FreeSpace(mnt);
    ASSERT_TRUE(free);
    int64_t size = c.huge ? int64_t(5) << 30 : int64_t(*free) - margin + c.extra;
    fs::create_directories(card);
    WriteFile(card / "A.MOV", 0);
    fs::resize_file(card / "A.MOV", uintmax_t(size));  // sparse: nothing is written
    auto rec = Offload(Context::Background(), card, "Card", {mnt});
    if (c.extra == 0 && !c.huge) {
      EXPECT_TRUE(rec) << rec.error().Message();
      EXPECT_TRUE(fs::exists(mnt / "Card/vornak-offload.json"));
    } else {
      ASSERT_FALSE(rec);
      EXPECT_EQ(rec.error().Message(),
                mnt.string() + " does not have room for this card (" + HumanBytes(size) + " needed)");
      EXPECT_FALSE(fs::exists(mnt / "Card"));
    }
  }
}

TEST_F(OffloadTest, CancellingKeepsFinishedFilesAndNoPart) {
  const struct {
    const char* name;
    std::string rel, phase;  // cancel at the second piece of this file in this phase
  } cases[] = {
      {"in the middle of a big file", "B.MOV", "Copying"},
      {"while checking", "A.MOV", "Checking"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path card = root_ / c.name, dest = root_ / (std::string(c.name) + " dest");
    WriteFile(card / "A.MOV", 9 * kMiB, 1);
    if (c.rel == "B.MOV") {
      WriteFile(card / "B.MOV", 0);
      fs::resize_file(card / "B.MOV", uintmax_t(3) << 30);  // 3 GiB, sparse; only a few pieces are read
    }
    auto [ctx, cancel] = WithCancel(Context::Background());
    int seen = 0;
    auto rec = Offload(ctx, card, "Card", {dest},
                       [&](const std::string& rel, int64_t, int64_t, const std::string& phase) {
                         if (rel == c.rel && phase == c.phase && ++seen == 2) cancel();
                       });
    ASSERT_FALSE(rec);
    EXPECT_TRUE(Is(rec.error(), ErrCancelled)) << rec.error().Message();
    EXPECT_EQ(Sha256sum(dest / "Card/A.MOV"), Sha256sum(card / "A.MOV"));
    EXPECT_FALSE(fs::exists(dest / "Card/B.MOV"));
    EXPECT_THAT(PartFiles(dest), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(dest / "Card/vornak-offload.json"));
  }
}

TEST_F(OffloadTest, FileChangingSizeFails) {
  const struct {
    const char* name;
    int64_t new_size;
  } cases[] = {{"grows", 11 * kMiB}, {"shrinks", 1 * kMiB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(card_ / "C.MOV", 10 * kMiB, 3);
    fs::path dest = root_ / c.name;
    bool changed = false;
    auto rec = Offload(Context::Background(), card_, "Card", {dest},
                       [&](const std::string&, int64_t, int64_t, const std::string&) {
                         if (!changed) fs::resize_file(card_ / "C.MOV", uintmax_t(c.new_size));
                         changed = true;
                       });
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().Message(), "C.MOV changed size while it was being copied");
    EXPECT_FALSE(fs::exists(dest / "Card/vornak-offload.json"));
    EXPECT_THAT(PartFiles(dest), ::testing::IsEmpty());
  }
}

// The physical byte offset, inside the file system's device, of the start of `file`.
std::optional<uint64_t> PhysicalOffset(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  alignas(fiemap) char buf[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
  auto* fm = reinterpret_cast<fiemap*>(buf);
  fm->fm_length = ~0ULL;
  fm->fm_flags = FIEMAP_FLAG_SYNC;
  fm->fm_extent_count = 1;
  int r = ::ioctl(fd, FS_IOC_FIEMAP, fm);
  ::close(fd);
  if (r != 0 || fm->fm_mapped_extents == 0) return std::nullopt;
  return fm->fm_extents[0].fe_physical;
}

void FlipByte(const fs::path& file, uint64_t offset) {
  int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, off_t(offset)), 1);
  byte ^= 0x5a;
  ASSERT_EQ(::pwrite(fd, &byte, 1, off_t(offset)), 1);
  ::close(fd);
}

// A copy that differs from the card must stop the offload before any record is written, also
// when the damage is on the disk only and the page cache still holds the good bytes.
TEST_F(OffloadTest, DamagedCopyIsCaught) {
  WriteFile(card_ / "DCIM/A001.MOV", 2 * kMiB, 1);
  WriteFile(card_ / "DCIM/A002.MOV", 1 * kMiB, 2);
  const struct {
    const char* name;
    bool on_disk_only;
  } cases[] = {
      {"a byte changed in the copy", false},
      {"a byte changed on the disk beneath the page cache", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path good = root_ / (std::string(c.name) + " good"), bad = root_ / (std::string(c.name) + " bad");
    fs::path image = root_ / "disk.img";
    std::optional<ScopedMount> disk;
    if (c.on_disk_only) {
      if (!Root()) {
        std::cout << "skipped: damaging a disk beneath the page cache needs root (a loop-mounted ext4)\n";
        continue;
      }
      // An ext4 file system on a loop device; the test writes to its image file directly, so the
      // change reaches the "disk" while the copy's own cached pages stay as they were written.
      disk.emplace(bad, "truncate -s 128M " + ShellQuote(image) + " && mkfs.ext4 -q -F " + ShellQuote(image) +
                            " && mount -o loop " + ShellQuote(image) + " " + ShellQuote(bad));
      if (!disk->ok()) {
        std::cout << "skipped: could not mount a loop ext4 file system\n";
        continue;
      }
    }
    std::string damaged;
    SetOffloadCheckHookForTesting([&](const std::vector<fs::path>& targets) {
      fs::path copy = targets.back() / "DCIM/A001.MOV";
      damaged = targets.back().string();
      if (!c.on_disk_only) return FlipByte(copy, kMiB);
      auto off = PhysicalOffset(copy);
      ASSERT_TRUE(off) << "no extent for the copy";
      FlipByte(image, *off);
    });
    auto rec = Offload(Context::Background(), card_, "Card", {good, bad});
    SetOffloadCheckHookForTesting(nullptr);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().Message(), "the copy of DCIM/A001.MOV on " + damaged +
                                         " does not match the card — do not format the card; copy it again");
    EXPECT_EQ(damaged, (bad / "Card").string());
    EXPECT_FALSE(fs::exists(good / "Card/vornak-offload.json"));
    EXPECT_FALSE(fs::exists(bad / "Card/vornak-offload.json"));
  }
}

// Runs fn with the file rights of an ordinary user (root reads everything otherwise). Only this
// thread changes: Offload opens the card's files on the calling thread.
template <typename Fn>
auto AsOrdinaryUser(Fn fn) {
  if (!Root()) return fn();
  ::setfsuid(65534);
  auto r = fn();
  ::setfsuid(0);
  return r;
}

TEST_F(OffloadTest, UnreadableCardFails) {
  WriteFile(card_ / "A.MOV", 2 * kMiB, 1);
  WriteFile(card_ / "B.MOV", 1000, 2);
  WriteFile(card_ / "C/D.MOV", 1000, 3);
  const struct {
    const char* name;
    fs::path locked;
    std::string want;
  } cases[] = {
      {"a file that cannot be read", card_ / "B.MOV",
       "could not read B.MOV from the card: permission denied"},
      {"a folder that cannot be listed", card_ / "C",
       "could not read the card: open " + (card_ / "C").string() + ": permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dest = root_ / (std::string(c.name) + " dest");
    fs::create_directories(dest);
    ::chmod(dest.c_str(), 0777);
    ::chmod(c.locked.c_str(), 0);
    auto rec = AsOrdinaryUser([&] { return Offload(Context::Background(), card_, "Card", {dest}); });
    ::chmod(c.locked.c_str(), 0755);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().Message(), c.want);
    EXPECT_THAT(PartFiles(dest), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(dest / "Card/vornak-offload.json"));
  }
}

// Two destinations on one small disk each have room for the card, but not both together: the
// second file fails to write, the first stays, nothing of the second is left.
TEST_F(OffloadTest, DestinationFillingUpFails) {
  if (!Root()) GTEST_SKIP() << "mounting a small tmpfs needs root; a full destination not tested";
  fs::path mnt = root_ / "small";
  ScopedMount m = Tmpfs(mnt, 140 * kMiB);
  ASSERT_TRUE(m.ok());
  WriteFile(card_ / "A.MOV", 36 * kMiB, 1);
  WriteFile(card_ / "B.MOV", 36 * kMiB, 2);
  auto rec = Offload(Context::Background(), card_, "Card", {mnt / "one", mnt / "two"});
  ASSERT_FALSE(rec);
  EXPECT_THAT(rec.error().Message(), StartsWith("could not write B.MOV: write " + mnt.string()));
  EXPECT_THAT(rec.error().Message(), HasSubstr("B.MOV.part: no space left on device"));
  for (const char* d : {"one", "two"}) {
    EXPECT_EQ(Sha256sum(mnt / d / "Card/A.MOV"), Sha256sum(card_ / "A.MOV"));
    EXPECT_FALSE(fs::exists(mnt / d / "Card/B.MOV"));
    EXPECT_THAT(PartFiles(mnt / d), ::testing::IsEmpty());
  }
}

// A disk that fails while the copy is written back to it (here: a disk image on a full tmpfs, so
// its own writes succeed into the cache and fail on their way to the device). The error the
// disk gives is reported as a write error at once, not lost on the way and not left to show up
// as something else at the end.
TEST_F(OffloadTest, ADiskFailingDuringWriteBackIsAWriteError) {
  if (!Root()) GTEST_SKIP() << "mounting a disk image needs root; write-back errors not tested";
  fs::path back = root_ / "back", disk = root_ / "disk", image = back / "disk.img";
  ScopedMount backing = Tmpfs(back, 24 * kMiB);
  ASSERT_TRUE(backing.ok());
  ASSERT_TRUE(Shell("truncate -s 200M " + ShellQuote(image) + " && mkfs.ext2 -q -F " + ShellQuote(image)));
  ScopedMount m(disk, "mount -o loop " + ShellQuote(image) + " " + ShellQuote(disk));
  if (!m.ok()) GTEST_SKIP() << "no loop device; write-back errors not tested";
  WriteFile(card_ / "A.MOV", 48 * kMiB, 1);
  auto rec = Offload(Context::Background(), card_, "Card", {disk});
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().Message(), "could not write A.MOV: write " + (disk / "Card/A.MOV.part").string() +
                                       ": no space left on device");
  EXPECT_THAT(PartFiles(disk), ::testing::IsEmpty());
}

// Many small files: no descriptor or thread is left behind per file (the limit of open files is
// far below their number). On tmpfs where there is one, as the per-file flushes are not the point.
TEST_F(OffloadTest, ThousandsOfTinyFiles) {
  fs::path base =
      fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : root_;
  std::string tmpl = (base / "offload-tiny-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = elsewhere_ = tmpl;
  for (int i = 0; i < 3000; ++i)
    WriteFile(dir / Sprintf("card/DCIM/%03d/F%05d.JPG", i / 100, i), 1 + i % 7, i);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ::setrlimit(RLIMIT_NOFILE, &low);
  auto rec = Offload(Context::Background(), dir / "card", "Card", {dir / "d1", dir / "d2"});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(rec) << rec.error().Message();
  ASSERT_EQ(rec->Files.size(), 3000u);
  EXPECT_EQ(rec->Files[2999].SHA256, Sha256sum(dir / "d2/Card/DCIM/029/F02999.JPG"));
}

}  // namespace
}  // namespace vornak
