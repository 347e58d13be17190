#include <iostream>

#include "apps/vornak/command.h"
#include "ostrel/app/service.h"
#include "platform/desktop.h"

namespace vornak::cli {
namespace {

// The proxy program's browser sign-in, headless: the address goes to stdout (and to the
// desktop's browser when there is one); the session is saved in the data folder.
const Command kSignIn("signin", "signin [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die("usage: vornak signin [--data DIR]");
  auto service = OpenOstrelService(OstrelDataDir(a));
  auto tokens = service->SignIn(Context::Background(), [](const std::string& url) -> Status {
    std::cout << "Open this address to sign in: " << url << std::endl;
    (void)OpenInBrowser(url);  // without a desktop the printed address is enough
    return {};
  });
  if (!tokens) return Die(tokens.error().Message());
  service->SetTokens(*tokens);
  std::cout << "Signed in as " << tokens->UserName << " " << tokens->UserEmail << std::endl;
  return 0;
});

}  // namespace
}  // namespace vornak::cli
