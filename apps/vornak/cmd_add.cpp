/*
 * Puts footage on the proxy program's queue by driving the same App class as the window, but with
 * no host or pipeline set. The order matters: the single-instance name is claimed before the data
 * folder is opened, sign-in is checked before the productions are loaded, and they are loaded
 * before one is chosen. prepareAdd then takes the paths and returns a token, which confirmAdd
 * needs to add them. A step that fails ends the command with its message.
 */
#include <iostream>

#include "apps/vornak/command.h"
#include "core/base/text.h"
#include "ostrel/app/app.h"
#include "ostrel/app/service.h"
#include "platform/single_instance.h"

namespace vornak::cli {
namespace {

// The page's adding flow, headless: find the footage, name the card, queue it for a production.
const Command kAdd("add", "add PATH... [--production ID] [--card NAME] [--data DIR]", [](const Args& args) {
  ArgReader a(args, {"data", "production", "card"});
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().empty())
    return Die("usage: vornak add PATH... [--production ID] [--card NAME] [--data DIR]");
  // The window and `vornak run` keep the queue in memory; a second writer would be overwritten.
  auto instance = SingleInstance::Acquire("Local\\VornakOstrel", nullptr);
  if (!instance) return Die("Ostrel is open: add the footage in its window, or close it first");

  std::filesystem::path dir = OstrelDataDir(a);
  AppOptions options;
  options.dir = dir;
  options.service = OpenOstrelService(dir);
  App app(std::move(options));
  if (!app.State()["signed_in"].get<bool>()) return Die("sign in to Vornak before adding footage");
  if (auto loaded = app.loadProductions(); !loaded) return Die(loaded.error().Message());
  // Without --production nothing is chosen here, and the add goes to whatever production App has
  // current.
  if (auto id = a.Flag("production")) {
    auto chosen = app.dispatch("chooseProduction", json{{"id", std::atoll(id->c_str())}});
    if (!chosen) return Die(chosen.error().Message());
  }
  auto add = app.prepareAdd(a.Positional());
  if (!add) return Die(add.error().Message());
  auto done = app.confirmAdd(add->Token, a.Flag("card").value_or(""));
  if (!done) return Die(done.error().Message());
  int64_t added = GetInt(*done, "added"), skipped = GetInt(*done, "skipped"),
          unreadable = GetInt(*done, "unreadable");
  // One clip added and two skipped reads “1 clip from A added to “B”. 2 already on the list.”;
  // counts of zero add no sentence.
  std::string line =
      Sprintf("%lld clip%s from %s added to “%s”.", static_cast<long long>(added), added == 1 ? "" : "s",
              GetString(*done, "card").c_str(), GetString(*done, "production").c_str());
  if (skipped > 0) line += Sprintf(" %lld already on the list.", static_cast<long long>(skipped));
  if (unreadable > 0) line += Sprintf(" %lld could not be read.", static_cast<long long>(unreadable));
  std::cout << line << "\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli
