// The page's requests: each checks its input, calls the controller, the queue or the pipeline,
// pushes the state when the window's picture changed, and answers.
#include <algorithm>
#include <set>

#include "core/base/text.h"
#include "ostrel/app/app.h"

namespace vornak {

namespace {

const Error kSignInFirst("sign in to Vornak first");
std::optional<json> True() { return json(true); }

std::vector<std::string> StringList(const json& params, const char* key) {
  std::vector<std::string> out;
  if (const json* m = Member(params, key); m && m->is_array())
    for (const json& e : *m)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

// Friend of App: the request table and the small rules that live in it.
class Requests {
 public:
  using Handler = DispatchResult (*)(App&, const json&);
  struct Entry {
    bool signed_in;
    Handler run;
  };

  static DispatchResult remove(App& a, const std::string& id) {
    if (a.Running()) {
      bool busy = false;
      for (const Item& it : a.q_->Snapshot())
        if (it.ID == id && it.Stage != stage::kFailed && it.Stage != stage::kDone &&
            it.Stage != stage::kDuplicate)
          busy = true;
      if (busy) return Fail("pause first to remove a clip that is still being prepared or uploaded");
    }
    a.q_->Update([&](QueueData& d) {
      std::erase_if(d.Items, [&](const std::shared_ptr<Item>& it) { return it->ID == id; });
    });
    (void)a.q_->Save();
    a.push();
    return True();
  }

  static void startIfSignedIn(App& a) {
    if (a.opt_.pipeline && !a.opt_.pipeline->Running() && a.SignedIn()) a.opt_.pipeline->Start();
  }

  static const std::map<std::string, Entry>& Table() {
    static const std::map<std::string, Entry> table = {
        {"hello",
         {false, [](App& a, const json&) -> DispatchResult { return std::optional<Answer>(a.StateText()); }}},
        {"state",
         {false, [](App& a, const json&) -> DispatchResult { return std::optional<Answer>(a.StateText()); }}},
        {"start",
         {true,
          [](App& a, const json&) -> DispatchResult {
            if (a.opt_.pipeline) a.opt_.pipeline->Start();
            a.push();
            return True();
          }}},
        {"pause",
         {false,
          [](App& a, const json&) -> DispatchResult {
            if (a.opt_.pipeline) a.opt_.pipeline->Pause();
            a.push();
            return True();
          }}},
        {"retry",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            a.q_->Retry(GetString(p, "id"));
            startIfSignedIn(a);
            a.push();
            return True();
          }}},
        {"retryFailed",
         {false,
          [](App& a, const json&) -> DispatchResult {
            std::set<std::string> failed;
            for (const Item& it : a.q_->Snapshot())
              if (it.Stage == stage::kFailed) failed.insert(it.ID);
            for (const auto& id : failed) a.q_->Retry(id);
            startIfSignedIn(a);
            a.push();
            return True();
          }}},
        {"remove", {false, [](App& a, const json& p) { return remove(a, GetString(p, "id")); }}},
        {"removeMany",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            int64_t n = 0;
            for (const auto& id : StringList(p, "ids"))
              if (remove(a, id)) ++n;
            return std::optional<json>(n);
          }}},
        {"clearFinished",
         {false,
          [](App& a, const json&) -> DispatchResult {
            a.q_->RemoveFinished();
            a.push();
            return True();
          }}},
        {"showFile",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            std::string id = GetString(p, "id");
            for (const Item& it : a.q_->Snapshot()) {
              if (it.ID != id) continue;
              if (!a.opt_.host) return Fail("the window is not open yet");
              if (auto r = a.opt_.host->OpenPath(it.Path); !r) return Fail(r.error());
              return True();
            }
            return Fail("that clip is no longer listed");
          }}},
        {"showProxy",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            std::string id = GetString(p, "id");
            for (const Item& it : a.q_->Snapshot()) {
              if (it.ID != id || it.ProxyPath.empty()) continue;
              if (!a.opt_.host) return Fail("the window is not open yet");
              if (auto r = a.opt_.host->OpenPath(it.ProxyPath); !r) return Fail(r.error());
              return True();
            }
            return Fail(
                "this clip has no proxy on this computer (proxies made before 3.0 were removed once "
                "uploaded)");
          }}},
        {"proxyDirOpen",
         {false,
          [](App& a, const json&) -> DispatchResult {
            std::string dir = a.q_->GetSettings().ProxyDir;
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            if (ec) return Fail(Sprintf("could not create %s: %s", dir.c_str(), ec.message().c_str()));
            std::filesystem::permissions(dir, std::filesystem::perms(0755),
                                         std::filesystem::perm_options::replace, ec);
            if (!a.opt_.host) return Fail("the window is not open yet");
            if (auto r = a.opt_.host->OpenPath(dir); !r) return Fail(r.error());
            return True();
          }}},
        {"proxyDirChange",
         {false,
          [](App& a, const json&) -> DispatchResult {
            if (!a.opt_.host) return std::optional<json>();
            std::string dir = a.opt_.host->PickFolder("Where should Ostrel keep the proxies it makes?",
                                                      a.q_->GetSettings().ProxyDir);
            if (dir.empty()) return std::optional<json>();
            a.q_->Update([&](QueueData& d) { d.Settings.ProxyDir = dir; });
            (void)a.q_->Save();
            a.push();
            return True();
          }}},
        {"settings",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            Settings s = a.q_->GetSettings();
            if (const json* v = Member(p, "preset"); v && v->is_number_integer()) {
              int64_t h = v->get<int64_t>();
              if (h == 540 || h == 720 || h == 1080) s.Preset = h;
            }
            if (const json* v = Member(p, "mode"); v && v->is_string()) {
              std::string m = v->get<std::string>();
              if (m == "upload" || m == "automatic") s.Mode = m;
            }
            if (const json* v = Member(p, "asset_type");
                v && v->is_string() && IsAssetType(v->get<std::string>()))
              s.AssetType = v->get<std::string>();
            if (const json* v = Member(p, "folder_id");
                v && v->is_number_integer() && a.folderIn(s.Production, v->get<int64_t>()))
              s.FolderID = v->get<int64_t>();
            if (const json* v = Member(p, "upload"); v && v->is_boolean()) s.LocalOnly = !v->get<bool>();
            a.q_->Update([&](QueueData& d) { d.Settings = s; });
            (void)a.q_->Save();
            a.push();
            return True();
          }}},
        {"open",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            if (auto r = a.openURL(GetString(p, "url")); !r) return Fail(r.error());
            return True();
          }}},
        {"signIn",
         {false,
          [](App& a, const json&) -> DispatchResult {
            a.signIn();
            return True();
          }}},
        {"cancelSignIn",
         {false,
          [](App& a, const json&) -> DispatchResult {
            a.cancelSignIn();
            return True();
          }}},
        {"signOut",
         {false,
          [](App& a, const json&) -> DispatchResult {
            a.signOut();
            return True();
          }}},
        {"refresh",
         {true,
          [](App& a, const json&) -> DispatchResult {
            if (auto r = a.loadProductions(); !r) return Fail(r.error());
            return True();
          }}},
        {"chooseProduction",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            int64_t id = GetInt(p, "id");
            if (!a.production(id)) return Fail("that production is not available");
            a.q_->Update([&](QueueData& d) {
              if (d.Settings.Production != id) d.Settings.FolderID = 0;
              d.Settings.Production = id;
            });
            (void)a.q_->Save();
            a.tasks_.Post([&a, id] { a.loadFolders(id); });
            a.push();
            return True();
          }}},
        {"productionTypes",
         {true,
          [](App& a, const json&) -> DispatchResult {
            auto types = a.opt_.service->ProductionTypes(a.ctx_);
            if (!types) return Fail(types.error());
            json out = json::array();
            for (const Choice& c : types->List) out.push_back(json{{"key", c.Key}, {"label", c.Label}});
            return std::optional<json>(out);
          }}},
        {"createProduction",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            std::string title = TrimSpace(GetString(p, "title"));
            if (title.empty()) return Fail("give the production a title");
            if (title.size() > 255) return Fail("that title is too long");
            if (!a.SignedIn()) return Fail(kSignInFirst);
            auto created = a.opt_.service->CreateProduction(a.ctx_, title, GetString(p, "type"));
            if (!created) return Fail(created.error());
            a.q_->Update([&](QueueData& d) { d.Settings.Production = created->id; });
            (void)a.q_->Save();
            (void)a.loadProductions();
            return std::optional<json>(created->ToJSON());
          }}},
        {"addFiles",
         {true,
          [](App& a, const json&) -> DispatchResult {
            if (!a.opt_.host) return std::optional<json>();
            auto files = a.opt_.host->PickFiles(
                "Choose video files", "Video",
                "*.mov;*.mp4;*.mxf;*.mts;*.m2ts;*.avi;*.mkv;*.m4v;*.mpg;*.mpeg;*.3gp;*.webm");
            if (files.empty()) return std::optional<json>();
            auto add = a.prepareAdd(files);
            if (!add) return Fail(add.error());
            return std::optional<json>(add->ToJSON());
          }}},
        {"addFolder",
         {true,
          [](App& a, const json&) -> DispatchResult {
            if (!a.opt_.host) return std::optional<json>();
            std::string dir = a.opt_.host->PickFolder("Choose a camera card or footage folder", "");
            if (dir.empty()) return std::optional<json>();
            auto add = a.prepareAdd({dir});
            if (!add) return Fail(add.error());
            return std::optional<json>(add->ToJSON());
          }}},
        {"confirmAdd",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            auto r = a.confirmAdd(GetString(p, "token"), GetString(p, "name"));
            if (!r) return Fail(r.error());
            return std::optional<json>(*r);
          }}},
        {"cancelAdd",
         {false,
          [](App& a, const json& p) -> DispatchResult {
            std::lock_guard lock(a.mu_);
            a.pending_.erase(GetString(p, "token"));
            return True();
          }}},
        {"makeAndUpload",
         {true,
          [](App& a, const json& p) -> DispatchResult {
            return std::optional<json>(a.makeAndUpload(StringList(p, "ids")));
          }}},
        {"relink", {false, [](App& a, const json&) -> DispatchResult { return a.relink(); }}},
    };
    return table;
  }
};

DispatchResult App::dispatch(const std::string& method, const json& params) {
  const auto& table = Requests::Table();
  auto it = table.find(method);
  if (it == table.end()) return Fail("unknown request " + Quote(method));
  if (it->second.signed_in && !SignedIn()) return Fail(kSignInFirst);
  return it->second.run(*this, params.is_object() ? params : json::object());
}

}  // namespace vornak
