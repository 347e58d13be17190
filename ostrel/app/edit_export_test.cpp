/*
 * Tests the export from clip selection to the saved file. The first three tests call
 * PrepareEditExport, ExportFileName and SaveEditExport directly, on hand-built items and a
 * temporary folder. The last sends exportEdit through App::dispatch, with SaveHost standing in for
 * the window so that the dialog's arguments and the revealed file can be checked.
 */
#include "ostrel/app/edit_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/base/timefmt.h"
#include "ostrel/app/app.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected text.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TestDir ExportDir(const std::string& name) { return TestDir("export-" + name); }

// Gives the item an Info, which is what makes PrepareEditExport count it as read; the path itself
// need not exist, since only proxies are looked up on disk.
Item Read(std::string id, std::string production, std::string path, std::string card,
          std::string proxy = "") {
  Item it;
  it.ID = std::move(id);
  it.Production = std::move(production);
  it.Path = std::move(path);
  it.CardLabel = std::move(card);
  it.ProxyPath = std::move(proxy);
  MediaInfo m;
  m.Duration = 2;
  m.FrameRateNum = 25;
  m.FrameRateDen = 1;
  m.Width = 1920;
  m.Height = 1080;
  it.Info = m;
  return it;
}

// Starts from a read item and clears Info, so the missing Info is what keeps the clip out of an
// export.
Item Unread(std::string id, std::string production) {
  Item it = Read(std::move(id), std::move(production), "/cards/X/unread.MP4", "");
  it.Info.reset();
  return it;
}

// Derived the same way as the date in the suggested name, so both follow the local day.
std::string Today() { return Time::Now().RFC3339Local().substr(0, 10); }

// Asset names in document order.
std::vector<std::string> Names(const std::string& doc) {
  std::vector<std::string> out;
  // Searching again from at + 1 steps past the current match; from at itself the same asset would
  // be found forever.
  for (size_t at = doc.find("<asset id="); at != std::string::npos; at = doc.find("<asset id=", at + 1)) {
    // The 6 is the length of name=" and moves from the attribute to the first character of its
    // value, which runs to the next quote.
    size_t from = doc.find("name=\"", at) + 6;
    out.push_back(doc.substr(from, doc.find('"', from) - from));
  }
  return out;
}

TEST(EditExport, ChoosesClips) {
  TestDir dir = ExportDir("choose");
  // Only this proxy is created on disk. Clip a names gone.mp4, which is never written, so it has a
  // proxy path but no proxy file, and c has no proxy path at all.
  std::string proxy = (dir / "C0002.mp4").string();
  std::ofstream(proxy) << "proxy";
  // The unread clip stands first and has another production than a, so an event named after the
  // first item instead of the first kept one would give "Night Shoot" and fail the first case.
  std::vector<Item> items = {
      Unread("u", "Night Shoot"),
      Read("a", "The Long Shore", "/cards/A001/C0001.MP4", "A001", (dir / "gone.mp4").string()),
      Read("b", "Night Shoot", "/cards/A001/C0002.MP4", "A001", proxy),
      Read("c", "", "/cards/B/C0003.MP4", ""),
  };
  // A case sets either want and event or error; a non-empty error is what marks a case as a
  // refusal.
  const struct {
    const char* name;
    std::vector<std::string> ids;
    bool proxies;
    std::vector<std::string> want;  // clip names written, or
    std::string event, error;       // the event's name, or the error
  } cases[] = {
      {"all read clips, in queue order, the event after the first",
       {},
       false,
       {"C0001 · A001", "C0002 · A001", "C0003"},
       "The Long Shore",
       ""},
      {"the chosen ones, in queue order", {"c", "b"}, false, {"C0002 · A001", "C0003"}, "Night Shoot", ""},
      {"a production without a title", {"c"}, false, {"C0003"}, "Vornak Ostrel", ""},
      {"proxies: only those on this computer", {}, true, {"C0002 · A001"}, "Night Shoot", ""},
      {"ids that are not listed",
       {"zz"},
       false,
       {},
       "",
       "none of these clips have been read yet — add them and let Ostrel read them first"},
      {"only an unread clip",
       {"u"},
       false,
       {},
       "",
       "none of these clips have been read yet — add them and let Ostrel read them first"},
      {"proxies, none on this computer",
       {"a", "c"},
       true,
       {},
       "",
       "none of these clips have a proxy on this computer yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ex = PrepareEditExport(items, c.ids, c.proxies);
    if (!c.error.empty()) {
      ASSERT_FALSE(ex.has_value());
      EXPECT_EQ(ex.error().Message(), c.error);
      // A refused export holds no value, so the checks on the document below must not run.
      continue;
    }
    // ASSERT and not EXPECT, because the lines after it dereference the result.
    ASSERT_TRUE(ex.has_value()) << ex.error().Message();
    EXPECT_EQ(Names(ex->Document), c.want);
    EXPECT_EQ(ex->Clips, int64_t(c.want.size()));
    // The closing quote and bracket are part of the search, so a longer event name that merely
    // begins with the expected one does not match.
    EXPECT_NE(ex->Document.find("<event name=\"" + c.event + "\">"), std::string::npos);
    EXPECT_EQ(ex->Suggested, c.event + " - " + Today() + ".fcpxml");
  }
  // Proxies are named after their camera file, and the file linked is the proxy.
  auto ex = PrepareEditExport(items, {"b"}, true);
  ASSERT_TRUE(ex.has_value());
  EXPECT_NE(ex->Document.find("src=\"file://" + proxy + "\""), std::string::npos) << ex->Document;
  // The suggested name is a safe one.
  items[1].Production = "Ep. 1: \"Pilot\" / take?";
  // The colon, quotes, slash and question mark are dropped and not replaced, which leaves the two
  // spaces that stood around the slash.
  EXPECT_EQ(PrepareEditExport(items, {"a"}, false)->Suggested, "Ep. 1 Pilot  take - " + Today() + ".fcpxml");
}

// Covers the extension in another letter case, in the middle of a name and in a folder's name;
// only an ending of the last path element counts.
TEST(EditExport, ExtensionRule) {
  const struct {
    std::string chosen, want;
  } cases[] = {
      {"/home/ed/edit.xml", "/home/ed/edit.xml.fcpxml"},
      {"/home/ed/Edit.FCPXML", "/home/ed/Edit.FCPXML"},
      {"/home/ed/edit.fcpxml", "/home/ed/edit.fcpxml"},
      {"/home/ed/edit", "/home/ed/edit.fcpxml"},
      {"/home/ed/cut.fcpxml.bak", "/home/ed/cut.fcpxml.bak.fcpxml"},
      {"/home/ed.fcpxml/edit", "/home/ed.fcpxml/edit.fcpxml"},  // only the last element counts
      {"edit.xml", "edit.xml.fcpxml"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportFileName(c.chosen), c.want) << c.chosen;
}

TEST(EditExport, SavesWholeOrNotAtAll) {
  TestDir dir = ExportDir("save");
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);

  auto saved = SaveEditExport((dir / "edit.xml").string(), "new");
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  EXPECT_EQ(*saved, (dir / "edit.xml.fcpxml").string());
  EXPECT_EQ(ReadFile(*saved), "new");
  // The file is created with mode 0644 less the process's mask: a mask of 022 leaves 0644, a mask
  // of 077 leaves 0600.
  EXPECT_EQ(fs::status(*saved).permissions(), fs::perms(0644 & ~mask));

  // The old text is longer than the new one, so writing over it in place without truncating would
  // leave a tail that the comparison catches.
  std::ofstream(dir / "old.fcpxml") << "the old export, longer than the new one";
  // Sits where a fixed temporary name would go; it must come through the save unchanged.
  std::ofstream(dir / "old.fcpxml.tmp") << "the user's own file";
  ASSERT_TRUE(SaveEditExport((dir / "old.fcpxml").string(), "replaced").has_value());
  EXPECT_EQ(ReadFile(dir / "old.fcpxml"), "replaced");
  EXPECT_EQ(ReadFile(dir / "old.fcpxml.tmp"), "the user's own file") << "a file of that name is not ours";
  // Removed so that the listing at the end shows nothing but what the saves themselves left
  // behind.
  fs::remove(dir / "old.fcpxml.tmp");

  // want is only the start of the message: the temporary file's name ends in a part that differs
  // from save to save, and the system's reason follows it.
  const struct {
    const char* name;
    std::string chosen, want;
  } refused[] = {
      {"a folder that does not exist", (dir / "nowhere/edit.fcpxml").string(),
       "could not save the export: the folder " + (dir / "nowhere").string() + " does not exist"},
      {"a folder that cannot be written", "/proc/edit.fcpxml",
       "could not save the export: open /proc/edit.fcpxml.tmp-"},
      {"a folder in the way", (dir / "taken.fcpxml").string(),
       "could not save the export: rename " + (dir / "taken.fcpxml.tmp-").string()},
  };
  // A non-empty directory at the target lets the temporary file be written but makes the final
  // rename fail, so this case also covers cleaning up after a late failure.
  fs::create_directories(dir / "taken.fcpxml" / "inside");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = SaveEditExport(c.chosen, "doc");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere")) << "no folder is made on the way";
  EXPECT_TRUE(fs::is_directory(dir / "taken.fcpxml" / "inside"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // directory_iterator gives entries in no set order, so they are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"edit.xml.fcpxml", "old.fcpxml", "taken.fcpxml"}))
      << "no .tmp left";
}

// The window's save dialog and file manager, as the request sees them.
class SaveHost : public Host {
 public:
  std::string answer;  // the chosen file; empty: cancelled
  // asked holds the arguments of the latest save dialog only, while revealed grows with each file
  // shown.
  std::vector<std::string> asked, revealed;
  void Eval(const std::string&) override {}
  Status OpenExternal(const std::string&) override { return {}; }
  Status OpenPath(const std::string& p) override {
    revealed.push_back(p);
    return {};
  }
  std::string PickFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string&, const std::string&) override { return {}; }
  std::string SaveFile(const std::string& title, const std::string& suggested, const std::string& label,
                       const std::string& pattern) override {
    asked = {title, suggested, label, pattern};
    return answer;
  }
  void SetTitle(const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return false; }
};

// Flattens the three outcomes of a request into one json to compare: an error becomes {"error":
// message}, an empty answer null, and a value itself.
json Value(const DispatchResult& r) {
  if (!r) return json{{"error", r.error().Message()}};
  if (!*r) return nullptr;
  return std::get<json>(**r);
}

TEST(EditExport, Request) {
  TestDir dir = ExportDir("request");
  auto host = std::make_shared<SaveHost>();
  AppOptions o;
  o.dir = dir;
  o.host = host;
  App app(std::move(o));
  // The items are placed in the queue directly, without files behind them; the unread one lies
  // between the two read ones.
  app.queue().Update([](QueueData& d) {
    d.Items = {std::make_shared<Item>(Read("a", "The Long Shore", "/cards/A001/C0001.MP4", "A001")),
               std::make_shared<Item>(Unread("u", "The Long Shore")),
               std::make_shared<Item>(Read("b", "The Long Shore", "/cards/A001/C0002.MP4", "A001"))};
  });

  // Cancelled: nothing written, nothing shown.
  EXPECT_EQ(Value(app.dispatch("exportEdit", json::object())), nullptr);
  // With no ids in the request all read clips are exported, and the suggested name comes from the
  // first one's production.
  EXPECT_EQ(host->asked,
            (std::vector<std::string>{kExportDialogTitle, "The Long Shore - " + Today() + ".fcpxml", "FCPXML",
                                      "*.fcpxml"}));
  EXPECT_TRUE(host->revealed.empty());

  host->answer = (dir / "edit.xml").string();
  std::string path = (dir / "edit.xml.fcpxml").string();
  // The unread clip is asked for too but silently left out, so the count is 1, and the answer
  // carries the path with the extension added.
  EXPECT_EQ(Value(app.dispatch("exportEdit", json{{"ids", {"b", "u"}}, {"proxies", false}})),
            (json{{"clips", 1}, {"path", path}}));
  EXPECT_EQ(host->revealed, std::vector<std::string>{path});
  // The page's request and a direct call must give the same text for the same clip.
  EXPECT_EQ(ReadFile(path), PrepareEditExport(app.queue().Snapshot(), {"b"}, false)->Document);

  // An empty list of ids means all clips, the same as no list; the refusal here is due to the
  // proxies.
  EXPECT_EQ(Value(app.dispatch("exportEdit", json{{"ids", json::array()}, {"proxies", true}})),
            (json{{"error", "none of these clips have a proxy on this computer yet"}}));
  host->answer = (dir / "missing" / "edit.fcpxml").string();
  EXPECT_EQ(Value(app.dispatch("exportEdit", json::object())),
            (json{{"error", "could not save the export: the folder " + (dir / "missing").string() +
                                " does not exist"}}));
}

}  // namespace
}  // namespace vornak
