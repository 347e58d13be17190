/*
 * Hands the program's one view to WebKit automation sessions. TakeAutomationSwitch strips the
 * switch from the arguments, and AllowAutomation enables automation on the context and ties a
 * Program record to its automation-started signal. A session that starts is given the name and
 * version from that record, then gets the same view whenever it asks for one.
 */
#include "shell/automation.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace vornak {

namespace {

// Shared by both signal handlers; it holds no reference on the view.
struct Program {
  WebKitWebView* view;
  std::string name;
  std::string version;
};

// The driver matches a session's browserVersion against this; "3.0.0" gives 3, 0, 0.
void SetVersion(WebKitApplicationInfo* info, const std::string& version) {
  unsigned major = 0, minor = 0, micro = 0;
  // Parts left out stay 0, so "2.5" gives 2, 5, 0; text with no leading number sets no version.
  if (std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro) < 1) return;
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
}

WebKitWebView* OnCreateWebView(WebKitAutomationSession*, gpointer data) {
  return static_cast<Program*>(data)->view;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* program = static_cast<Program*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, program->name.c_str());
  SetVersion(info, program->version);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnCreateWebView), program);
  std::cerr << "automation session started: " << webkit_automation_session_get_id(session) << "\n";
}

}  // namespace

bool TakeAutomationSwitch(int* argc, char*** argv) {
  bool found = false;
  // Compacts in place, dropping every match but keeping index 0: "app --automation x" becomes "app
  // x" with a count of 2.
  int kept = 0;
  for (int i = 0; i < *argc; ++i) {
    if (i > 0 && std::strcmp((*argv)[i], "--automation") == 0) {
      found = true;
      continue;
    }
    (*argv)[kept++] = (*argv)[i];
  }
  (*argv)[kept] = nullptr;
  *argc = kept;
  return found;
}

void AllowAutomation(WebKitWebContext* context, WebKitWebView* view, const std::string& name,
                     const std::string& version) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context's signal handler may run: until the process ends.
  auto* program = new Program{view, name, version};
  // The notifier deletes the record when the handler's closure is released.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(OnAutomationStarted), program,
      [](gpointer p, GClosure*) { delete static_cast<Program*>(p); }, GConnectFlags(0));
}

}  // namespace vornak
