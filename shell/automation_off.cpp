// Built with VORNAK_AUTOMATION off (release packages): no driver can take the window.
#include "shell/automation.h"

namespace vornak {

bool TakeAutomationSwitch(int*, char***) { return false; }

void AllowAutomation(WebKitWebContext*, WebKitWebView*, const std::string&, const std::string&) {}

}  // namespace vornak
