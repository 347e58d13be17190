// Driving the window from WebKit's own WebDriver server (WebKitWebDriver), for tests that work the
// real window as a person would. The driver starts the program with "--automation"; the program
// then lets the driver's session take its one view. Anyone who can start the program with the
// switch can drive it, so the switch is built only when the VORNAK_AUTOMATION build option is on
// (test builds); release packages turn it off, and the switch is then an ignored argument.
//
// UI thread only (Run calls these while it builds the window).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace vornak {

// Removes "--automation" from the arguments and says whether it was there; without the switch
// built it says false and leaves the arguments alone.
bool TakeAutomationSwitch(int* argc, char*** argv);

// Lets the driver's sessions use `view` (created controlled by automation): the context answers
// each session with the program's name and version and hands it the view. The view must outlive
// the context's sessions.
void AllowAutomation(WebKitWebContext* context, WebKitWebView* view, const std::string& name,
                     const std::string& version);

}  // namespace vornak
