/*
 * Exercises the footage search on real files in a temporary folder, from the recorded path through
 * the library index to the complete resolver. Tree writes files of chosen sizes and Named builds
 * matching assets, so a case is mostly a name, a size and the path expected back. The resolver
 * tests take sources away, or change who owns a proxy name, and check which source comes next.
 */
#include "core/resolve/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/media/testclips.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// A folder of files of given sizes, removed after the test.
struct Tree {
  // Must stay declared before root, which is initialised from it.
  testclips::TempDir dir{"library"};
  fs::path root = dir.path();
  // Returns the full path as a string, the form in which OriginalAt, Find and MediaSource report a
  // file, so tests compare it directly.
  std::string Put(const std::string& rel, size_t size) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(size, 'x');
    return p.string();
  }
};

// The fixed VersionID of 7 ties the asset to the downloads/7 folder in the Order test; a size of 0
// stands for none recorded, and an empty card for no card.
RenderAsset Named(std::string filename, int64_t size = 0, std::string card = "") {
  RenderAsset a;
  a.VersionID = 7;
  a.Kind = RenderAssetKind::kVideo;
  a.Name = "A001C003";
  a.OriginalFilename = std::move(filename);
  a.OriginalSize = size;
  a.Card = std::move(card);
  return a;
}

// Every found case must give back the bare clip path, including the one whose recorded path has
// spaces before it and a line break after it.
TEST(OriginalAt, Cases) {
  Tree t;
  const std::string clip = t.Put("C003.MOV", 10);
  const struct {
    const char* name;
    std::string path;
    int64_t size;
    bool found;
  } cases[] = {
      {"recorded size matches", clip, 10, true},
      {"no recorded size", clip, 0, true},
      {"white space trimmed", "  " + clip + "\n", 10, true},
      {"other size", clip, 11, false},
      {"missing", clip + ".gone", 0, false},
      {"a folder", t.root.string(), 0, false},
      {"empty", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderAsset a;
    a.OriginalPath = c.path;
    a.OriginalSize = c.size;
    auto got = OriginalAt(a);
    EXPECT_EQ(got.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(*got, clip);
    }
  }
}

TEST(LibraryFind, NamesSizesAndCards) {
  Tree t;
  // Three files whose names differ only in case share one index entry. Sizes 10, 20 and 20 let one
  // size pick a single file while the other leaves two, where the walk order puts Day 2 ahead of
  // Day 3.
  const std::string a = t.Put("Day 1/A001/C003.MOV", 10);
  const std::string b = t.Put("Day 2/B roll/c003.mov", 20);
  const std::string c = t.Put("Day 3/X card/C003.mov", 20);
  t.Put(".hidden/C009.mov", 5);
  t.Put("$RECYCLE.BIN/C009.mov", 5);
  t.Put("System Volume Information/C009.mov", 5);
  // A .txt file has neither a video nor an image extension, so it is never indexed, though its
  // name is unique.
  t.Put("notes/C010.txt", 5);
  const std::string unique = t.Put("stills/IMG_1.JPG", 3);
  // Shared by all the cases, so the first one that carries a name builds the index and the later
  // ones only read it.
  Library lib({t.root});

  const struct {
    const char* name;
    RenderAsset asset;
    std::optional<std::string> want;
  } cases[] = {
      {"same name, no size: ambiguous", Named("C003.MOV"), std::nullopt},
      {"size picks the first of that size", Named("C003.MOV", 20), b},
      {"size picks the only one", Named("C003.MOV", 10), a},
      {"card folder wins", Named("C003.MOV", 20, "X card"), c},
      {"card folder wins without size", Named("C003.MOV", 0, "a001"), a},
      {"unique name, no size", Named("img_1.jpg"), unique},
      {"windows path in the name", Named("E:\\DCIM\\IMG_1.JPG"), unique},
      {"hidden and system folders skipped", Named("C009.mov"), std::nullopt},
      {"not footage", Named("C010.txt"), std::nullopt},
      {"no name", Named(""), std::nullopt},
      {"size of none", Named("C003.MOV", 99), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(lib.Find(Context::Background(), k.asset), k.want);
  }
  // The index is built once: a file removed afterwards is skipped, not found.
  fs::remove(a);
  // The index still lists the removed path under this name, but it fails the check on disk, and
  // the two files left are 20 bytes, not 10.
  EXPECT_EQ(lib.Find(Context::Background(), Named("C003.MOV", 10)), std::nullopt);
}

TEST(LibraryFind, EachFileIsOneCandidateAndTheBackupIsNoLibrary) {
  Tree t;
  const std::string clip = t.Put("lib/A009/C0009.MOV", 10);
  // Same name and size as the original below, so nothing but the exclusion can tell the two apart.
  t.Put("lib/backup/Productions/Shore (1)/Footage/C0010.MOV", 10);
  const std::string original = t.Put("lib/A010/C0010.MOV", 10);
  const fs::path lib = t.root / "lib";
  const struct {
    const char* name;
    std::vector<fs::path> roots;
  } cases[] = {
      {"a root inside another", {lib, lib / "A009"}},
      {"the inner root first", {lib / "A009", lib}},
      {"one root twice, spelled two ways", {lib, t.root / "lib/./A009/.."}},
  };
  // The assets carry no size, so Find accepts a name only when it has one candidate; a file listed
  // twice through overlapping roots would come back as nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library(c.roots, {lib / "backup" / "Productions"});
    EXPECT_EQ(library.Find(Context::Background(), Named("C0009.MOV")), clip) << "unique, not ambiguous";
    EXPECT_EQ(library.Find(Context::Background(), Named("C0010.MOV")), original)
        << "the backup's copy is not a second original";
  }
  // This root lies below the excluded folder but is not equal to it, so the walk has to reject it
  // by containment before it starts.
  Library insideBackup({lib / "backup" / "Productions" / "Shore (1)"}, {lib / "backup" / "Productions"});
  EXPECT_EQ(insideBackup.Find(Context::Background(), Named("C0010.MOV")), std::nullopt);
}

TEST(LibraryFind, ACancelledWalkFindsNothingAndTheNextOneIndexes) {
  Tree t;
  const std::string clip = t.Put("A001/C0001.MOV", 10);
  Library library({t.root});
  auto [cancelled, cancel] = WithCancel(Context::Background());
  // Cancelled before Find runs, so the walk stops at its first folder, before reading anything.
  cancel();
  EXPECT_EQ(library.Find(cancelled, Named("C0001.MOV")), std::nullopt);
  // The same Library must succeed now, which shows that the cancelled walk was not kept as a
  // finished, empty index.
  EXPECT_EQ(library.Find(Context::Background(), Named("C0001.MOV")), clip);
}

TEST(FootageResolver, Order) {
  Tree t;
  const std::string original = t.Put("orig/C003.MOV", 10);
  const std::string inLibrary = t.Put("media/card/C003.MOV", 10);
  t.Put("empty/proxy 7.mp4", 0);
  const std::string proxy = t.Put("downloads/7/proxy 7.mp4", 4);
  Library lib({t.root / "media"});
  // The second member gives only the named proxies' folder; with no recorded versions and no
  // shared names, ownership does not bar the proxy, and its size of 0 does. The null last member
  // means offline.
  auto resolve = FootageResolver({&lib, {t.root / "empty"}, t.root / "downloads", nullptr});

  RenderAsset a = Named("C003.MOV", 10);
  a.OriginalPath = original;
  a.ProxyFile = "proxy:7.mp4";  // made safe: "proxy 7.mp4"
  auto r = resolve(Context::Background(), a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Path, original);
  EXPECT_FALSE(r->IsProxy);

  // From here the sources are taken away one at a time on the same asset: first the recorded path,
  // then the library name, then the proxy name.
  a.OriginalPath = "/nowhere/C003.MOV";
  r = resolve(Context::Background(), a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Path, inLibrary);

  // No file in the library has this name, so the search moves on to the proxies.
  a.OriginalFilename = "C004.MOV";
  r = resolve(Context::Background(), a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Path, proxy);  // the empty one is passed over
  EXPECT_TRUE(r->IsProxy);

  // Without a proxy name neither proxy folder yields a file, and with no download function the
  // search ends in the offline error.
  a.ProxyFile = "";
  r = resolve(Context::Background(), a);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrFootageOffline));
  EXPECT_EQ(r.error().Message(),
            "the camera original is not on this computer and there is no copy in your backup — connect the "
            "drive, or "
            "connect to the internet");

  int downloads = 0;
  // No library and empty folder paths switch off the local sources, and the asset's recorded path
  // does not exist, which leaves the download; the counter shows it ran exactly once.
  auto online =
      FootageResolver({nullptr, {}, {}, [&](const Context&, const RenderAsset&) -> Result<MediaSource> {
                         ++downloads;
                         return MediaSource{"/fetched.mp4", true};
                       }});
  r = online(Context::Background(), a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Path, "/fetched.mp4");
  EXPECT_EQ(downloads, 1);
}

// A proxy found by name is used only when it is known to be the asset's footage.
TEST(FootageResolver, NamedProxiesBelongToOneVersion) {
  // Both files have the same name and size, so the returned path alone tells which was chosen.
  // Only version 8 has a downloaded copy: when the named file is refused, version 8 falls back to
  // it and version 9 has nothing left.
  Tree t;
  const std::string named = t.Put("Footage/C0001.mp4", 4);
  const std::string downloaded = t.Put("downloads/8/C0001.mp4", 4);
  const struct {
    const char* name;
    std::map<std::string, int64_t> versionOf;
    std::set<std::string> shared;
    int64_t version;
    std::string want;
  } cases[] = {
      {"recorded for this version", {{"c0001.mp4", 7}}, {"c0001.mp4"}, 7, named},
      {"recorded for another version", {{"c0001.mp4", 7}}, {}, 8, downloaded},
      {"nothing recorded, a name of one version", {}, {}, 8, named},
      {"nothing recorded, a name two versions share", {}, {"c0001.mp4"}, 8, downloaded},
      {"recorded for another, nothing downloaded", {{"c0001.mp4", 7}}, {}, 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolve =
        FootageResolver({nullptr, {t.root / "Footage", c.versionOf, c.shared}, t.root / "downloads", {}});
    RenderAsset a = Named("C0001.MOV");
    a.VersionID = c.version;
    a.ProxyFile = "C0001.mp4";
    auto r = resolve(Context::Background(), a);
    if (c.want.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), ErrFootageOffline));
    } else {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Path, c.want);
    }
  }
}

TEST(SharedProxyNames, NamesThatTwoVersionsWouldShare) {
  RenderModel m;
  auto add = [&](int64_t version, std::string proxy) {
    RenderAsset a;
    a.VersionID = version;
    a.ProxyFile = std::move(proxy);
    m.Assets.push_back(a);
  };
  // Only the last path component counts, so both become clip.mp4.
  add(1, "x/clip.mp4");
  add(2, "y/clip.mp4");  // one safe name
  add(3, "a:b.mp4");
  add(4, "a?b.mp4");  // one safe name
  add(5, "\u00C9.mp4");
  add(6, "e\u0301.MP4");  // one name in another Unicode form and case
  add(7, "solo.mp4");
  add(7, "solo.mp4");  // one version twice is not shared
  add(8, "");
  add(9, "");  // no proxy name: never looked up by name
  // The expected keys are lower-cased and use the composed letter: version 5's capital and version
  // 6's letter plus combining accent meet in one key.
  EXPECT_EQ(SharedProxyNames(m), (std::set<std::string>{"a b.mp4", "clip.mp4", "\u00E9.mp4"}));
}

}  // namespace
}  // namespace vornak
