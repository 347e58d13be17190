#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "platform/desktop.h"
#include "shell/automation.h"
#include "shell/window_placement.h"

namespace vornak {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRelayWorld = "vornak-relay";
constexpr const char* kRelayHandler = "vornak";

// Forwards the page's bridge posts, with the URL of the document that made them. It lives in an
// isolated world, so page code can neither reach the message handler nor fake the URL.
constexpr const char* kRelayScript = R"JS((function () {
  if (window.top !== window) return;
  document.addEventListener("vornak-bridge-post", function (e) {
    var text = e.detail;
    if (typeof text !== "string") return;
    window.webkit.messageHandlers.vornak.postMessage(JSON.stringify({ url: document.URL, text: text }));
  }, true);
})();)JS";

// The pages may load their own files and nothing else; no frames, plug-ins or form targets.
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'none'; frame-src 'none'; frame-ancestors 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

struct WindowState {
  WindowOptions opt;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::thread::id ui_thread;
  fs::path page_root;
  // The screenshot shows the page as the program first left it: loaded, and drawn from the
  // program's first deliveries after the page first spoke (for the proxy program, its first state).
  bool page_loaded = false;
  bool page_spoke = false;
  int deliveries = 0;  // run in the page since it first spoke
  bool page_answered = false;
  bool screenshot_taken = false;
  // The file addresses of the drag over the view, as WebKit fetched them for the page while the
  // pointer moved (never acted on then), and the drop that waits for them.
  GdkDragContext* drag = nullptr;
  std::vector<std::string> drag_uris;
  bool drop_waits = false;
  int drop_x = 0, drop_y = 0;
  // One dialog at a time: a second request while one is open is answered as cancelled at once.
  bool dialog_open = false;
  // How often the page's web process has died; the program's page is reloaded after the first.
  int page_crashes = 0;
};
WindowState* g_state = nullptr;  // one window per process; set and used on the UI thread

// Set once the main loop has ended (under g_wait_mu): a wait queued afterwards would never be
// run, so it is answered at once instead.
std::mutex g_wait_mu;
bool g_loop_ended = false;

bool OnUiThread() { return g_state && std::this_thread::get_id() == g_state->ui_thread; }

// Queues fn for the UI thread; never waits.
void Post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs a dialog on the UI thread and waits for its answer (at once when already there). One
// dialog at a time: while one is open, or once the window is gone, the answer is `none` at once,
// so a page asking for many never stacks them up and a request never waits for a closed window.
template <typename T>
T OnUiDialog(std::function<T()> fn, T none = T{}) {
  auto run = [fn = std::move(fn), none]() -> T {
    if (!g_state || !g_state->window || g_state->dialog_open) return none;
    g_state->dialog_open = true;
    T answer = fn();
    if (g_state) g_state->dialog_open = false;
    return answer;
  };
  if (OnUiThread()) return run();
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  {
    std::lock_guard lock(g_wait_mu);
    if (g_loop_ended) return none;
    Post([run = std::move(run), done] { done->set_value(run()); });
  }
  return result.get();
}

std::string MimeType(const fs::path& p) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"}, {".css", "text/css"},  {".js", "text/javascript"},    {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"}, {".png", "image/png"}, {".json", "application/json"}, {".woff2", "font/woff2"}};
  auto it = kTypes.find(ToLower(p.extension().string()));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

void FinishError(WebKitURISchemeRequest* request, int code, const char* text) {
  GError* err = g_error_new_literal(g_quark_from_static_string("vornak-pages"), code, text);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Serves a page file, confined to the page folder.
void ServePage(WebKitURISchemeRequest* request, gpointer) {
  if (!g_state) return FinishError(request, 500, "no window");
  auto url = ParseURL(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host != ToLower(g_state->opt.page_host)) return FinishError(request, 404, "not found");
  auto decoded = PercentDecode(url->path);
  if (!decoded || decoded->find('\0') != std::string::npos) return FinishError(request, 400, "bad path");
  fs::path rel = fs::path(*decoded).relative_path().lexically_normal();
  if (rel.empty() || *rel.begin() == "..") return FinishError(request, 404, "not found");
  std::error_code ec;
  fs::path full = fs::weakly_canonical(g_state->page_root / rel, ec);
  auto [root_end, ignored] =
      std::mismatch(g_state->page_root.begin(), g_state->page_root.end(), full.begin(), full.end());
  if (ec || root_end != g_state->page_root.end() || !fs::is_regular_file(full, ec))
    return FinishError(request, 404, "not found");
  std::ifstream in(full, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string body = ss.str();
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), gssize(body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  std::string mime = MimeType(full);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces what set_content_type said, so the type goes in here too.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value) || !g_state->opt.on_message) return;
  char* text = jsc_value_to_string(value);
  auto msg = ParseJSON(text);
  g_free(text);
  if (!msg) return;
  g_state->page_spoke = true;
  g_state->opt.on_message(GetString(*msg, "text"), GetString(*msg, "url"));
}

// Whether a navigation the page started by itself (no click) can wait for its response to be
// judged: an address a frame may load, which WebKit fetches before it says whether the main frame
// or a frame asked for it. The sign-in's loopback redirect ("http://127.0.0.1:") never reaches
// the network, and other schemes are judged at once.
bool JudgedAtResponse(const std::string& url) {
  const std::string lower = ToLower(url);
  if (lower.starts_with("http://127.0.0.1:")) return false;
  for (const char* scheme : {"https:", "http:", "data:", "about:", "blob:"})
    if (lower.starts_with(scheme)) return true;
  return false;
}

// The navigation rules are the main frame's: a frame of a page loads in place (it never gets the
// bridge, whose script and relay are the top frame's). WebKit tells the main frame's document
// apart only when its response arrives.
gboolean OnResponsePolicy(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  // Not a page: WebKit makes it a download, which asks where to save it (OnDownloadDestination).
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (uri && g_state->opt.on_navigation && g_state->opt.on_navigation(uri, false)) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  return FALSE;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return OnResponsePolicy(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // no window is ever opened
    if (g_state->opt.on_new_window) g_state->opt.on_new_window(url);
    return TRUE;
  }
  bool user = webkit_navigation_action_is_user_gesture(action);
  // A frame's own load (no click) is judged when its response shows whose it is.
  if (!user && JudgedAtResponse(url)) return FALSE;
  if (g_state->opt.on_navigation && g_state->opt.on_navigation(url, user)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && g_state->opt.on_new_window) g_state->opt.on_new_window(uri);
  return nullptr;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer) {
  if (g_state->opt.on_close_requested && !g_state->opt.on_close_requested()) return TRUE;  // keep it
  return FALSE;
}

// The page had its say on a drop: a drop it left alone goes on as the browser's own would, the
// one file: URL to the navigation policy, which hands it to the footage flow.
void OnDropDelivered(GObject* view, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
  bool left_alone = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (left_alone && !uri->empty() && g_state && g_state->opt.on_navigation)
    g_state->opt.on_navigation(*uri, true);
}

// A real drop of files and folders. WebKitGTK shows the page such a drag without its files, so
// the page gets a drop event carrying one (empty) file per item, named as the item: the page
// refuses several at once itself, and one it leaves alone goes on to the program.
void DeliverDrop() {
  WindowState& s = *g_state;
  json names = json::array();
  for (const auto& u : s.drag_uris) {
    gchar* path = g_filename_from_uri(u.c_str(), nullptr, nullptr);
    names.push_back(path ? fs::path(path).filename().string() : "");
    g_free(path);
  }
  const std::string script = Sprintf(
      "(function (names, x, y) {"
      "  var items = new DataTransfer();"
      "  names.forEach(function (n) { items.items.add(new File([], n)); });"
      "  var target = document.elementFromPoint(x, y) || document.body || document.documentElement;"
      "  return target.dispatchEvent(new DragEvent('drop', { dataTransfer: items, bubbles: true,"
      "    cancelable: true, composed: true, clientX: x, clientY: y }));"
      "})(%s, %d, %d)",
      names.dump().c_str(), s.drop_x, s.drop_y);
  auto* uri = new std::string(s.drag_uris.size() == 1 ? s.drag_uris[0] : "");
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, OnDropDelivered, uri);
  // Done with this drag: a later one is noted afresh, even if its context reuses the address.
  s.drag = nullptr;
  s.drag_uris.clear();
}

// Only local files and folders are taken over; anything else is left to WebKit.
bool AllFiles(const std::vector<std::string>& uris) {
  return !uris.empty() && std::all_of(uris.begin(), uris.end(),
                                      [](const std::string& u) { return ToLower(u).starts_with("file:"); });
}

// WebKit asks for a drag's data as soon as it enters; the addresses are noted for the drop, and
// WebKit gets them as well.
void OnDragData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  WindowState& s = *g_state;
  s.drag = context;
  s.drag_uris.assign(uris, uris + g_strv_length(uris));
  g_strfreev(uris);
  if (!s.drop_waits) return;
  s.drop_waits = false;
  if (AllFiles(s.drag_uris)) DeliverDrop();
  gtk_drag_finish(context, TRUE, FALSE, time);
}

gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
  WindowState& s = *g_state;
  s.drop_x = x, s.drop_y = y;
  if (s.drag == context && !AllFiles(s.drag_uris)) return FALSE;  // WebKit's own
  g_signal_stop_emission_by_name(widget, "drag-drop");
  if (s.drag == context) {
    DeliverDrop();
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    s.drop_waits = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  }
  return TRUE;
}

constexpr const char* kPageGonePage =
    "<!doctype html><meta charset=utf-8><title>Stopped</title>"
    "<body style=\"background:#07121d;color:#ece7da;font:15px system-ui,sans-serif;padding:48px\">"
    "<h1 style=\"font:24px Georgia,serif\">This window stopped working</h1>"
    "<p>The page could not be shown. Close the program and open it again.</p>";

// The page's web process died (a page can make it): the program's own page comes back once; if
// it dies again, a short page says what happened instead of a blank window.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (!g_state) return;
  if (++g_state->page_crashes == 1) {
    const std::string& url =
        g_state->opt.recover_url.empty() ? g_state->opt.start_url : g_state->opt.recover_url;
    webkit_web_view_load_uri(view, url.c_str());
  } else {
    webkit_web_view_load_html(view, kPageGonePage, nullptr);
  }
}

void OnSnapshot(GObject* view, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &err);
  if (surface) {
    // Written aside and renamed, so whoever waits for the file never reads half a picture.
    std::string part = g_state->opt.screenshot_path + ".part";
    if (cairo_surface_write_to_png(surface, part.c_str()) == CAIRO_STATUS_SUCCESS)
      std::rename(part.c_str(), g_state->opt.screenshot_path.c_str());
    cairo_surface_destroy(surface);
  } else if (err) {
    std::cerr << "screenshot failed: " << err->message << "\n";
    g_error_free(err);
  }
}

void TakeScreenshot() {
  if (!g_state || !g_state->view || g_state->screenshot_taken) return;
  g_state->screenshot_taken = true;
  webkit_web_view_get_snapshot(g_state->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, OnSnapshot, nullptr);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_state->opt.screenshot_path.empty() || g_state->page_loaded) return;
  g_state->page_loaded = true;
  if (g_state->page_answered) return TakeScreenshot();
  // A page that never talks to the program is taken as it is a moment after loading.
  g_timeout_add(
      1500,
      [](gpointer) -> gboolean {
        TakeScreenshot();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// The delivery has run in the page, and with it whatever the page drew at once.
void OnDelivered(GObject* view, GAsyncResult* res, gpointer) {
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr))
    g_object_unref(value);
  if (!g_state || g_state->page_answered) return;
  if (++g_state->deliveries < g_state->opt.screenshot_deliveries) return;
  g_state->page_answered = true;
  if (g_state->page_loaded) TakeScreenshot();
}

GtkFileFilter* Filter(const std::string& label, const std::string& pattern) {
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, (label + " (" + pattern + ")").c_str());
  for (const auto& p : Split(pattern, ';')) {
    if (p.empty()) continue;
    gtk_file_filter_add_pattern(f, p.c_str());
    std::string upper = p;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper != p) gtk_file_filter_add_pattern(f, upper.c_str());  // camera files are often upper case
  }
  return f;
}

std::vector<std::string> RunChooser(GtkFileChooserAction action, const std::string& title,
                                    const std::string& label, const std::string& pattern, bool many,
                                    const std::string& start_folder, const std::string& suggested_name) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                       : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Choose"
                                                                         : "_Open";
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(g_state->window), action, "_Cancel",
                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, many);
  if (!pattern.empty()) gtk_file_chooser_add_filter(chooser, Filter(label, pattern));
  std::error_code ec;
  if (!start_folder.empty() && fs::is_directory(start_folder, ec))
    gtk_file_chooser_set_current_folder(chooser, start_folder.c_str());
  else if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
    // GTK would open on its recent files, which lists no folder and takes no typed path.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  }
  std::vector<std::string> out;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      out.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  return out;
}

// A question owned by the window; true when the user chose `yes`. UI thread.
bool Ask(const std::string& title, const std::string& question, const char* no, const char* yes) {
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(g_state->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(d), no, GTK_RESPONSE_NO, yes, GTK_RESPONSE_YES, nullptr);
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  bool answer = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(d);
  return answer;
}

// Asks before `file` is replaced, in the words of the save dialog's own question. UI thread.
bool AskReplace(const fs::path& file) {
  const std::string name = file.filename().string();
  return Ask("Replace “" + name + "”?",
             "A file named “" + name + "” already exists. Do you want to replace it?", "_Cancel", "_Replace");
}

// A download is saved only where the user says, through the save dialog; cancelled otherwise
// (also while another dialog is open). Nothing is written without asking.
gboolean OnDownloadDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::string name = fs::path(suggested ? suggested : "").filename().string();
  const std::string chosen = OnUiDialog<std::string>([&] {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    auto files = RunChooser(GTK_FILE_CHOOSER_ACTION_SAVE, "Save the download", "", "", false,
                            downloads ? downloads : "", name.empty() ? "download" : name);
    return files.empty() ? std::string() : files[0];
  });
  if (chosen.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(chosen.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked before replacing
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDownloadDestination), nullptr);
}

class WindowHostImpl final : public Host {
 public:
  void Eval(const std::string& script) override {
    Post([script] {
      if (!g_state || !g_state->view) return;
      bool watch = !g_state->opt.screenshot_path.empty() && g_state->page_spoke && !g_state->page_answered;
      webkit_web_view_evaluate_javascript(g_state->view, script.c_str(), gssize(script.size()), nullptr,
                                          nullptr, nullptr, watch ? OnDelivered : nullptr, nullptr);
    });
  }
  Status OpenExternal(const std::string& address) override {
    auto u = ParseURL(address);
    if (!u || (u->scheme != "https" && u->scheme != "mailto")) return Fail("refusing to open that address");
    return StartDetached("xdg-open", {address});
  }
  Status OpenPath(const std::string& path) override {
    std::error_code ec;
    if (!fs::exists(path, ec)) return Fail("that file or folder no longer exists");
    if (fs::is_directory(path, ec)) return OpenFolder(path);
    return RevealFile(path);
  }
  std::string PickFile(const std::string& title, const std::string& label,
                       const std::string& pattern) override {
    auto files = OnUiDialog<std::vector<std::string>>(
        [=] { return RunChooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, label, pattern, false, "", ""); });
    return files.empty() ? std::string() : files[0];
  }
  std::vector<std::string> PickFiles(const std::string& title, const std::string& label,
                                     const std::string& pattern) override {
    return OnUiDialog<std::vector<std::string>>(
        [=] { return RunChooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, label, pattern, true, "", ""); });
  }
  std::string PickFolder(const std::string& title, const std::string& start) override {
    auto dirs = OnUiDialog<std::vector<std::string>>(
        [=] { return RunChooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "", "", false, start, ""); });
    return dirs.empty() ? std::string() : dirs[0];
  }
  std::string SaveFile(const std::string& title, const std::string& suggested, const std::string& label,
                       const std::string& pattern) override {
    const fs::path s(suggested);
    return OnUiDialog<std::string>([=] {
      fs::path folder = s.parent_path(), name = s.filename();
      for (;;) {
        auto files = RunChooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, label, pattern, false, folder.string(),
                                name.string());
        if (files.empty()) return std::string();
        fs::path chosen(files[0]);
        if (chosen.has_extension() || !s.has_extension()) return chosen.string();
        // The dialog asked about the name as typed; with the default extension it may name a file
        // that exists, so that is asked here, and No goes back to the dialog.
        chosen += s.extension();
        std::error_code ec;
        if (!fs::exists(chosen, ec) || AskReplace(chosen)) return chosen.string();
        folder = chosen.parent_path(), name = chosen.filename();
      }
    });
  }
  void SetTitle(const std::string& text) override {
    Post([text] {
      if (g_state && g_state->window) gtk_window_set_title(GTK_WINDOW(g_state->window), text.c_str());
    });
  }
  bool Confirm(const std::string& title, const std::string& question) override {
    return OnUiDialog<bool>([=] { return Ask(title, question, "_No", "_Yes"); }, false);
  }
  Status RunProgram(const std::string& program, const std::vector<std::string>& args) override {
    return StartDetached(program, args, fs::path(program).parent_path());
  }
  void Navigate(const std::string& url) override {
    Post([url] {
      if (g_state && g_state->view) webkit_web_view_load_uri(g_state->view, url.c_str());
    });
  }
};

// GTK itself, with the dark theme the pages are drawn for; without a display the program ends.
void StartGtk(const WindowOptions& options, int* argc, char*** argv) {
  const std::string cannot_start =
      options.title + " could not start its window. Check that a display is available, then try again.";
  if (!gtk_init_check(argc, argv)) Fatal(options.title, cannot_start);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// Makes `state` the process's one window state, used by every callback from here on.
void Enter(WindowState& state, const WindowOptions& options) {
  state.opt = options;
  state.ui_thread = std::this_thread::get_id();
  std::error_code ec;
  state.page_root = fs::weakly_canonical(options.page_dir, ec);
  g_state = &state;
}

// The browser context: its own data folder and the program's page scheme, secure and served
// from the page folder.
WebKitWebContext* MakeContext(const WindowOptions& options) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options.browser_data_dir.c_str(), "base-cache-directory",
      (options.browser_data_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, options.page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.page_scheme.c_str());
  webkit_web_context_register_uri_scheme(context, options.page_scheme.c_str(), ServePage, nullptr, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  return context;
}

// The scripts every top-level document gets: the relay in its isolated world, with the handler
// that receives what it forwards, and the bridge's script in the page's own world.
WebKitUserContentManager* MakeContent(const WindowOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_in_world(content, kRelayHandler, kRelayWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kRelayHandler).c_str(),
                   G_CALLBACK(OnScriptMessage), nullptr);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kRelayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  WebKitUserScript* init =
      webkit_user_script_new(options.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, init);
  webkit_user_script_unref(init);
  return content;
}

// The view over the context and the scripts (it takes over the content manager), without
// developer tools. Only a driven window's view is made for automation: WebKit fixes that at
// construction, and a driver session can take no other.
WebKitWebView* MakeView(WebKitWebContext* context, WebKitUserContentManager* content, bool automation) {
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                              "is-controlled-by-automation", gboolean(automation), nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Every window.open reaches the new-window rules (WebKit's popup blocker would drop those
  // made without a click, silently); no window is ever opened.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (std::getenv("VORNAK_PAGE_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return WEBKIT_WEB_VIEW(view);
}

// The top-level window holding the view, sized but not shown.
GtkWidget* MakeWindow(const WindowOptions& options, const WindowPlacement& place, GtkWidget* view) {
  const WindowSize& size = place.size;
  const int scale = place.scale;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // GTK sizes are in logical pixels; it applies the scale itself.
  gtk_window_set_default_size(GTK_WINDOW(window), size.width / scale, size.height / scale);
  if (place.min_width > 0 && place.min_height > 0)
    gtk_widget_set_size_request(window, place.min_width / scale, place.min_height / scale);
  gtk_container_add(GTK_CONTAINER(window), view);
  return window;
}

// What the view and the window report: navigation and new windows, drops, loading, closing.
void ConnectSignals(WebKitWebView* view, GtkWidget* window) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(OnDragData), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
}

// Loads the start page, shows the window and hands the program its host.
void Show(const WindowOptions& options, const WindowPlacement& place, WebKitWebView* view,
          GtkWidget* window) {
  auto host = std::make_shared<WindowHostImpl>();
  webkit_web_view_load_uri(view, options.start_url.c_str());
  gtk_widget_show_all(window);
  if (options.maximized || place.size.maximize) gtk_window_maximize(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
  if (options.on_ready) options.on_ready(host);
}

// The main loop, until the window is gone; then the state is no longer reachable, and scripts
// and dialogs queued afterwards find no window.
void RunUntilClosed(WindowState& state, WebKitWebContext* context) {
  gtk_main();
  state.view = nullptr;
  state.window = nullptr;
  {
    std::lock_guard lock(g_wait_mu);
    g_loop_ended = true;
  }
  // Dialogs queued before the loop ended are answered (as cancelled) rather than left waiting.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  g_object_unref(context);
  g_state = nullptr;
}

// A driver's session takes the program's own view. Ending the session closes the view, and with it
// the window: the driver has no one to answer a question about running jobs.
void AllowDriver(const WindowOptions& options, WebKitWebContext* context, WebKitWebView* view,
                 GtkWidget* window) {
  AllowAutomation(context, view, options.title, options.version);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
}

}  // namespace

void Fatal(const std::string& title, const std::string& text) {
  if (gtk_init_check(nullptr, nullptr)) {
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
  }
  std::cerr << title << ": " << text << "\n";
  std::exit(1);
}

void RaiseWindow() {
  Post([] {
    if (g_state && g_state->window) {
      gtk_window_deiconify(GTK_WINDOW(g_state->window));
      gtk_window_present(GTK_WINDOW(g_state->window));
    }
  });
}

void Run(const WindowOptions& options, int* argc, char*** argv) {
  const bool automation = TakeAutomationSwitch(argc, argv);
  StartGtk(options, argc, argv);
  WindowState state;
  Enter(state, options);
  WebKitWebContext* context = MakeContext(options);
  state.view = MakeView(context, MakeContent(options), automation);
  const WindowPlacement place =
      PlaceWindow(options.width, options.height, options.min_width, options.min_height);
  state.window = MakeWindow(options, place, GTK_WIDGET(state.view));
  ConnectSignals(state.view, state.window);
  if (automation) AllowDriver(options, context, state.view, state.window);
  Show(options, place, state.view, state.window);
  RunUntilClosed(state, context);
}

}  // namespace vornak
