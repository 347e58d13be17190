// The page's requests: each checks its input, calls the controller, the queue or the pipeline,
// pushes the state when the window's picture changed, and answers.
#include <algorithm>
#include <set>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "ostrel/app/app.h"
#include "platform/make_dirs.h"

namespace vornak {

namespace {

// Shared by the gate in dispatch and the later check in createProduction, so both refuse a
// signed-out user in the same words.
const Error kSignInFirst("sign in to Vornak first");
// The plain success answer. It differs from an empty optional, which the pickers return when the
// user cancelled and nothing was done.
std::optional<json> True() { return json(true); }

// Lenient reading: a missing key or a value that is not an array gives an empty list, and elements
// that are not strings are skipped, so ["a", 3, "b"] gives a and b. Order and duplicates are kept.
std::vector<std::string> StringList(const json& params, const char* key) {
  std::vector<std::string> out;
  if (const json* m = Member(params, key); m && m->is_array())
    for (const json& e : *m)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

// Friend of App: the request table and the handlers it names, one per request.
class Requests {
 public:
  using Handler = DispatchResult (*)(App&, const json&);
  // signed_in makes dispatch refuse the request before run is called. run is a plain function
  // pointer, so handlers are static and get their state through the App they are passed.
  struct Entry {
    bool signed_in;
    Handler run;
  };

  // Built once, on the first call, and shared after that. The key is the method name dispatch
  // receives, so a new handler can be reached only once it has a row here.
  static const std::map<std::string, Entry>& Table() {
    static const std::map<std::string, Entry> table = {
        {"hello", {false, hello}},
        {"state", {false, state}},
        {"start", {true, start}},
        {"pause", {false, pause}},
        {"retry", {false, retry}},
        {"retryFailed", {false, retryFailed}},
        {"remove", {false, remove}},
        {"removeMany", {false, removeMany}},
        {"clearFinished", {false, clearFinished}},
        {"showFile", {false, showFile}},
        {"showProxy", {false, showProxy}},
        {"proxyDirOpen", {false, proxyDirOpen}},
        {"proxyDirChange", {false, proxyDirChange}},
        {"settings", {false, settings}},
        {"open", {false, open}},
        {"signIn", {false, signIn}},
        {"cancelSignIn", {false, cancelSignIn}},
        {"signOut", {false, signOut}},
        {"refresh", {true, refresh}},
        {"chooseProduction", {false, chooseProduction}},
        {"productionTypes", {true, productionTypes}},
        {"createProduction", {false, createProduction}},
        {"addFiles", {true, addFiles}},
        {"addFolder", {true, addFolder}},
        {"confirmAdd", {false, confirmAdd}},
        {"cancelAdd", {false, cancelAdd}},
        {"makeAndUpload", {true, makeAndUpload}},
        {"relink", {false, relink}},
        {"exportEdit", {false, exportEdit}},
        {"importOpen", {false, importOpen}},
        {"importFind", {false, importFind}},
        {"importConfirm", {false, importConfirm}},
        {"rcBegin", {true, rcBegin}},
        {"rcReview", {false, rcReview}},
        {"rcConfirm", {false, rcConfirm}},
        {"rcAction", {false, rcAction}},
        {"rcCancel", {false, rcCancel}},
        {"rcSubmitConfirm", {false, rcSubmitConfirm}},
    };
    return table;
  }

 private:
  // Does nothing without a pipeline, while it already runs, or when signed out. Callers change the
  // queue first, so a retry made while signed out still stands and waits for a later start.
  static void startIfSignedIn(App& a) {
    if (a.opt_.pipeline && !a.opt_.pipeline->Running() && a.SignedIn()) a.opt_.pipeline->Start();
  }

  // Removes every clip with this id, refused while the pipeline may still be working on it;
  // whether a clip was there to remove.
  static Result<bool> removeClip(App& a, const std::string& id) {
    // Only a running pipeline can refuse: once it is paused, a clip may go at whatever stage it
    // is. While it runs, failed clips and those InVornak accepts may still go, and one busy clip
    // with the id blocks the removal of all that share it.
    if (a.Running()) {
      bool busy = false;
      for (const Item& it : a.q_->Snapshot())
        if (it.ID == id && it.Stage != StageKind::kFailed && !InVornak(it.Stage)) busy = true;
      if (busy) return Fail("pause first to remove a clip that is still being prepared or uploaded");
    }
    // Counted inside the update and read straight after it, which relies on Update having run the
    // lambda by the time it returns.
    size_t removed = 0;
    a.q_->Update([&](QueueData& d) {
      removed = std::erase_if(d.Items, [&](const std::shared_ptr<Item>& it) { return it->ID == id; });
    });
    // An id that matches nothing is not an error. The queue is unchanged, so there is nothing to
    // save or push.
    if (removed == 0) return false;
    (void)a.q_->Save();
    a.push();
    return true;
  }

  // The footage the user picked, kept until the card is named; nothing when the pick was cancelled.
  static DispatchResult offerAdd(App& a, const std::vector<std::string>& paths) {
    if (paths.empty()) return std::optional<json>();
    auto add = a.prepareAdd(paths);
    if (!add) return Fail(add.error());
    return std::optional<json>(add->ToJSON());
  }

  // The state is already text, so it goes out as an Answer and not as a json value.
  static DispatchResult state(App& a, const json&) { return std::optional<Answer>(a.StateText()); }
  // A page that has just loaded: the checks sent before it was there are handed over again.
  static DispatchResult hello(App& a, const json& p) {
    // Each held check is emitted again as a "confirm" event before the state is answered.
    a.resendChecks();
    return state(a, p);
  }

  static DispatchResult start(App& a, const json&) {
    // Without a pipeline the request still succeeds and the state is still pushed.
    if (a.opt_.pipeline) a.opt_.pipeline->Start();
    a.push();
    return True();
  }

  static DispatchResult pause(App& a, const json&) {
    if (a.opt_.pipeline) a.opt_.pipeline->Pause();
    a.push();
    return True();
  }

  static DispatchResult retry(App& a, const json& p) {
    a.q_->Retry(GetString(p, "id"));
    startIfSignedIn(a);
    a.push();
    return True();
  }

  static DispatchResult retryFailed(App& a, const json&) {
    // Ids are gathered before the first retry, and the set makes clips that share an id count
    // once, so Retry is called one time for each failed id.
    std::set<std::string> failed;
    for (const Item& it : a.q_->Snapshot())
      if (it.Stage == StageKind::kFailed) failed.insert(it.ID);
    for (const auto& id : failed) a.q_->Retry(id);
    startIfSignedIn(a);
    a.push();
    return True();
  }

  static DispatchResult remove(App& a, const json& p) {
    // Only a refusal is an error. The false for a clip that is already gone is dropped, so a
    // repeated click still answers true.
    if (auto r = removeClip(a, GetString(p, "id")); !r) return Fail(r.error());
    return True();
  }

  static DispatchResult removeMany(App& a, const json& p) {
    // Counts the ids that really removed something; refused and unknown ones are passed over
    // without an error. With three ids, one busy and one unknown, the answer is 1. An id given
    // twice counts once, because its first removal takes all its clips.
    int64_t n = 0;
    for (const auto& id : StringList(p, "ids"))
      if (auto r = removeClip(a, id); r && *r) ++n;
    return std::optional<json>(n);
  }

  static DispatchResult clearFinished(App& a, const json&) {
    Status saved = a.q_->RemoveFinished();
    // Pushed before the save's result is looked at, so the window gets the current state even when
    // saving failed.
    a.push();
    if (!saved) return Fail(saved.error());
    return True();
  }

  static DispatchResult showFile(App& a, const json& p) {
    std::string id = GetString(p, "id");
    for (const Item& it : a.q_->Snapshot()) {
      if (it.ID != id) continue;
      // Checked only once the clip is found, so an id that is not listed gets its own message
      // whether or not there is a window.
      if (!a.opt_.host) return Fail("the window is not open yet");
      if (auto r = a.opt_.host->OpenPath(it.Path); !r) return Fail(r.error());
      return True();
    }
    return Fail("that clip is no longer listed");
  }

  static DispatchResult showProxy(App& a, const json& p) {
    std::string id = GetString(p, "id");
    for (const Item& it : a.q_->Snapshot()) {
      // A clip without a proxy is passed over, not refused, so another entry with the same id can
      // still match. The message at the end therefore answers both an unknown id and a missing
      // proxy.
      if (it.ID != id || it.ProxyPath.empty()) continue;
      if (!a.opt_.host) return Fail("the window is not open yet");
      if (auto r = a.opt_.host->OpenPath(it.ProxyPath); !r) return Fail(r.error());
      return True();
    }
    return Fail(
        "this clip has no proxy on this computer (proxies made before 3.0 were removed once uploaded)");
  }

  static DispatchResult proxyDirOpen(App& a, const json&) {
    // The folder may not exist yet, so it is made before the window is asked to open it; a folder
    // that cannot be made is reported first.
    std::string dir = a.q_->GetSettings().ProxyDir;
    // A folder that is already there keeps its permissions (a team's 2770 folder stays shared).
    if (auto made = MakeDirs(dir, 0755); !made) return Fail(made.error());
    if (!a.opt_.host) return Fail("the window is not open yet");
    if (auto r = a.opt_.host->OpenPath(dir); !r) return Fail(r.error());
    return True();
  }

  static DispatchResult proxyDirChange(App& a, const json&) {
    if (!a.opt_.host) return std::optional<json>();
    auto dir = a.dialogs_.Run([&] {
      return a.opt_.host->PickFolder("Where should Ostrel keep the proxies it makes?",
                                     a.q_->GetSettings().ProxyDir);
    });
    if (!dir) return Fail(dir.error());
    // An empty path means the user closed the dialog: the old folder stays and the page gets an
    // empty answer, not an error.
    if (dir->empty()) return std::optional<json>();
    // Only the setting changes here; proxies already made are not moved.
    a.q_->Update([&](QueueData& d) { d.Settings.ProxyDir = *dir; });
    (void)a.q_->Save();
    a.push();
    return True();
  }

  // Takes the choices the page sends that are valid; the others keep their values. Applied to the
  // queue's settings under its lock, so a change made meanwhile is never undone.
  static DispatchResult settings(App& a, const json& p) {
    // The folder is checked against this production before the update, outside its lambda, so the
    // production is remembered and compared again inside.
    const int64_t production = a.q_->GetSettings().Production;
    std::optional<int64_t> folder;
    if (const json* v = Member(p, "folder_id");
        v && v->is_number_integer() && a.folderIn(production, v->get<int64_t>()))
      folder = v->get<int64_t>();
    a.q_->Update([&](QueueData& d) {
      Settings& s = d.Settings;
      if (const json* v = Member(p, "preset"); v && v->is_number_integer()) {
        int64_t h = v->get<int64_t>();
        // Other numbers are ignored: a request for 900 leaves the stored preset as it was.
        if (h == 540 || h == 720 || h == 1080) s.Preset = h;
      }
      // Read into a copy that starts as the current mode, so that a value ending up as kOther can
      // be dropped without touching the stored one.
      ProxyMode mode = s.Mode;
      ReadField(p, "mode", mode);
      if (mode != ProxyModeKind::kOther) s.Mode = mode;
      if (const json* v = Member(p, "asset_type"); v && v->is_string() && IsAssetType(v->get<std::string>()))
        s.AssetType = v->get<std::string>();
      // A folder belongs to one production. If folder 12 was checked for production 5 and the user
      // has switched to 7 meanwhile, 12 is not stored.
      if (folder && s.Production == production) s.FolderID = *folder;
      // The page's switch is the reverse of the setting: upload false stores LocalOnly true.
      if (const json* v = Member(p, "upload"); v && v->is_boolean()) s.LocalOnly = !v->get<bool>();
    });
    (void)a.q_->Save();
    a.push();
    return True();
  }

  static DispatchResult open(App& a, const json& p) {
    if (auto r = a.openURL(GetString(p, "url")); !r) return Fail(r.error());
    return True();
  }

  static DispatchResult signIn(App& a, const json&) {
    // The true that follows says only that the request was taken; how the sign-in went is not part
    // of this answer.
    a.signIn();
    return True();
  }

  static DispatchResult cancelSignIn(App& a, const json&) {
    a.cancelSignIn();
    return True();
  }

  static DispatchResult signOut(App& a, const json&) {
    a.signOut();
    return True();
  }

  static DispatchResult refresh(App& a, const json&) {
    if (auto r = a.loadProductions(); !r) return Fail(r.error());
    return True();
  }

  static DispatchResult chooseProduction(App& a, const json& p) {
    int64_t id = GetInt(p, "id");
    // Refused before the settings are touched, so an id that is not among the productions never
    // becomes the chosen one.
    if (!a.production(id)) return Fail("that production is not available");
    a.q_->Update([&](QueueData& d) {
      // The old folder means nothing in another production, so a real change resets it to 0.
      // Choosing the same production again keeps the folder.
      if (d.Settings.Production != id) d.Settings.FolderID = 0;
      d.Settings.Production = id;
    });
    (void)a.q_->Save();
    // Loaded as a task so that the answer does not wait for it. id is captured by value because
    // this handler has returned by the time the task may run; the App is captured by reference and
    // must outlive it.
    a.tasks_.Post([&a, id] { a.loadFolders(id); });
    a.push();
    return True();
  }

  static DispatchResult productionTypes(App& a, const json&) {
    auto types = a.opt_.service->ProductionTypes(a.ctx_);
    if (!types) return Fail(types.error());
    // An array keeps the choices in the order the service gave them.
    json out = json::array();
    for (const Choice& c : types->List) out.push_back(json{{"key", c.Key}, {"label", c.Label}});
    return std::optional<json>(out);
  }

  static DispatchResult createProduction(App& a, const json& p) {
    // Trimmed before the checks, so a title of spaces alone counts as empty.
    std::string title = TrimText(GetString(p, "title"));
    if (title.empty()) return Fail("give the production a title");
    // The limit counts characters, not bytes, so a title in accented letters may take more than
    // 255 bytes and still pass.
    if (CountCharacters(title) > 255) return Fail("that title is too long");
    // Checked here and not by the table's flag, so that a bad title is reported first even when
    // signed out.
    if (!a.SignedIn()) return Fail(kSignInFirst);
    auto created = a.opt_.service->CreateProduction(a.ctx_, title, GetString(p, "type"));
    if (!created) return Fail(created.error());
    a.q_->Update([&](QueueData& d) { d.Settings.Production = created->id; });
    (void)a.q_->Save();
    (void)a.loadProductions();
    // The production exists by now, so a failed save or reload above does not turn into an error,
    // which would invite the user to create it twice.
    return std::optional<json>(created->ToJSON());
  }

  static DispatchResult addFiles(App& a, const json&) {
    if (!a.opt_.host) return std::optional<json>();
    auto files = a.dialogs_.Run([&] {
      return a.opt_.host->PickFiles(
          "Choose video files", "Video",
          "*.mov;*.mp4;*.mxf;*.mts;*.m2ts;*.avi;*.mkv;*.m4v;*.mpg;*.mpeg;*.3gp;*.webm");
    });
    if (!files) return Fail(files.error());
    return offerAdd(a, *files);
  }

  static DispatchResult addFolder(App& a, const json&) {
    if (!a.opt_.host) return std::optional<json>();
    auto dir =
        a.dialogs_.Run([&] { return a.opt_.host->PickFolder("Choose a camera card or footage folder", ""); });
    if (!dir) return Fail(dir.error());
    // Must be caught here: offerAdd stops only on an empty list, and a list holding one empty path
    // is not empty.
    if (dir->empty()) return std::optional<json>();
    return offerAdd(a, {*dir});
  }

  static DispatchResult confirmAdd(App& a, const json& p) {
    auto r = a.confirmAdd(GetString(p, "token"), GetString(p, "name"));
    if (!r) return Fail(r.error());
    return std::optional<json>(*r);
  }

  static DispatchResult cancelAdd(App& a, const json& p) {
    // pending_ is changed directly here, so the handler takes the App's lock itself. An unknown
    // token erases nothing and still answers true.
    std::lock_guard lock(a.mu_);
    a.pending_.erase(GetString(p, "token"));
    return True();
  }

  static DispatchResult makeAndUpload(App& a, const json& p) {
    return std::optional<json>(a.makeAndUpload(StringList(p, "ids")));
  }

  static DispatchResult relink(App& a, const json&) {
    auto r = a.relink();
    if (!r) return Fail(r.error());
    return *r;
  }

  static DispatchResult exportEdit(App& a, const json& p) {
    auto r = a.exportEdit(StringList(p, "ids"), GetBool(p, "proxies"));
    if (!r) return Fail(r.error());
    // There are two layers: a failed r is an error, while an empty optional inside it is an empty
    // answer. Otherwise the Answer is moved out, not copied.
    if (!*r) return std::optional<Answer>();
    return std::optional<Answer>(std::move(**r));
  }

  // Common ending of the rough-cut handlers: an error becomes a failed dispatch, and a value is
  // moved into the answer.
  static DispatchResult answer(Result<json> r) {
    if (!r) return Fail(r.error());
    return std::optional<json>(std::move(*r));
  }

  static DispatchResult importOpen(App& a, const json&) { return a.importOpen(); }

  static DispatchResult importFind(App& a, const json& p) {
    auto r = a.importFind(GetString(p, "token"));
    if (!r) return Fail(r.error());
    return std::optional<json>(*r);
  }

  static DispatchResult importConfirm(App& a, const json& p) {
    auto r = a.importConfirm(GetString(p, "token"));
    if (!r) return Fail(r.error());
    return std::optional<json>(*r);
  }

  static DispatchResult rcBegin(App& a, const json& p) {
    // A production_id of 0 stands for the production chosen in the settings, and an empty auto_id
    // means the page is not asking for the retry of a particular order.
    return answer(a.rcBegin(GetInt(p, "production_id"), GetString(p, "auto_id")));
  }
  // The whole parameters go on, because the App decodes them and words its own errors for what it
  // cannot read.
  static DispatchResult rcReview(App& a, const json& p) { return answer(a.rcReview(p)); }
  static DispatchResult rcConfirm(App& a, const json& p) { return answer(a.rcConfirm(p)); }
  static DispatchResult rcAction(App& a, const json& p) { return answer(a.rcAction(GetString(p, "id"))); }
  static DispatchResult rcSubmitConfirm(App& a, const json& p) { return answer(a.rcSubmitConfirm(p)); }

  static DispatchResult rcCancel(App& a, const json& p) {
    // The result is dropped: an order that could not be cancelled still answers true, and the push
    // that follows shows the page what is listed now.
    if (a.auto_) (void)a.auto_->Cancel(GetString(p, "id"));
    a.push();
    return True();
  }
};

// Checks run in a fixed order: the name, then the sign-in, then the shape of the parameters. A
// signed-out caller is thus told to sign in before hearing of bad parameters.
DispatchResult App::dispatch(const std::string& method, const json& params) {
  const auto& table = Requests::Table();
  auto it = table.find(method);
  if (it == table.end()) return Fail("unknown request " + Quote(method));
  if (it->second.signed_in && !SignedIn()) return Fail(kSignInFirst);
  // An order or a check's answer is not guessed at: parameters that are not an object are its error.
  if ((method == "rcReview" || method == "rcConfirm" || method == "rcSubmitConfirm") && !params.is_null() &&
      !params.is_object())
    return Fail("could not read the request: its parameters are not an object");
  // Handlers can count on an object: null, or a list sent to "pause", arrives as an empty one.
  // That object lives only until run returns, so a handler that posts work for later must copy
  // what it needs, as chooseProduction does with id.
  return it->second.run(*this, params.is_object() ? params : json::object());
}

}  // namespace vornak
