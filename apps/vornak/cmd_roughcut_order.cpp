// `vornak roughcut order|retry|pay|confirm`: the rough-cut order, its payment and its check
// without the window — the same requests the page sends (rcConfirm, rcAction, rcSubmitConfirm) to
// the same controller, with the address the page would open in the browser printed instead.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "apps/vornak/roughcut.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/bridge/windowless_host.h"
#include "ostrel/app/app.h"
#include "ostrel/app/rough_cut_check.h"
#include "ostrel/app/service.h"
#include "platform/single_instance.h"

namespace vornak::cli {
namespace {

const char* const kOrderUsage =
    "order --production ID --story TEXT [--must-use TEXT] [--minutes N] [--language KEY] "
    "[--option KEY=VALUE]... [--all-footage] [--accept-terms] [--data DIR]";
const char* const kConfirmUsage = "confirm ID [--later] [--answers FILE.json] [--data DIR]";
const char* const kPayUsage = "pay ID [--data DIR]";
const char* const kRetryUsage =
    "retry ID --story TEXT [--must-use TEXT] [--minutes N] [--language KEY] [--option KEY=VALUE]... "
    "[--all-footage] [--accept-terms] [--data DIR]";

const std::vector<std::string> kBriefFlags = {"data",    "production", "story", "must-use",
                                              "minutes", "language",   "option"};
const std::vector<std::string> kBriefSwitches = {"all-footage", "accept-terms"};

// The window's host for a terminal: the checkout the page would open in the browser is printed
// for the user to open; nothing else a window does is asked for by these commands.
class TerminalHost final : public WindowlessHost {
 public:
  Status OpenExternal(const std::string& address) override {
    std::printf("Pay in your browser: %s\n", address.c_str());
    std::fflush(stdout);
    return {};
  }
};

// The controller on the program's data folder, signed in, never beside the window (both keep the
// queue in memory; the second writer would be overwritten).
struct Session {
  std::unique_ptr<SingleInstance> lock;
  std::unique_ptr<App> app;
};
Result<Session> Open(const ArgReader& a) {
  Session s;
  auto lock = SingleInstance::Acquire("Local\\VornakOstrel", nullptr);
  if (!lock) return Fail("Ostrel is open: order the rough cut in its window, or close it first");
  s.lock = std::move(lock);
  const std::filesystem::path dir = OstrelDataDir(a);
  auto service = OpenOstrelService(dir);
  if (!service->CurrentTokens()) return Fail("sign in to Vornak first");
  AppOptions options;
  options.dir = dir;
  options.service = service;
  options.host = std::make_shared<TerminalHost>();
  s.app = std::make_unique<App>(std::move(options));
  if (auto loaded = s.app->loadProductions(); !loaded) return Fail(loaded.error());
  return s;
}

// The brief as the page's dialog sends it, from the flags over `brief` (empty for a new order).
Result<json> BriefFromFlags(const ArgReader& a, json brief) {
  if (!brief.is_object()) brief = json::object();
  if (auto v = a.Flag("story")) brief["story"] = *v;
  if (auto v = a.Flag("must-use")) brief["must_use"] = *v;
  if (auto v = a.Flag("language")) brief["language"] = *v;
  if (!brief.contains("language")) brief["language"] = "en";
  json& options = brief["options"];
  if (!options.is_object()) options = json::object();
  for (const std::string& kv : a.Flags("option")) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) return Fail("--option needs KEY=VALUE, not " + Quote(kv));
    options[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (auto v = a.Flag("minutes")) options["running_minutes"] = *v;
  if (a.Has("all-footage")) brief["all_footage"] = true;
  // As the dialog does: the running time travels as the "running_minutes" choice.
  if (!options.contains("running_minutes") && brief.contains("target_minutes"))
    options["running_minutes"] = JsonNumber(brief["target_minutes"].get<double>()).dump();
  brief["target_minutes"] = 0;
  return brief;
}

int Ordered(const DispatchResult& r) {
  if (!r) return Die(r.error().Message());
  const json* answer = r->has_value() ? std::get_if<json>(&**r) : nullptr;
  if (!answer) return Die("the order gave no answer");
  std::printf("automation %s\n", GetString(*answer, "auto_id").c_str());
  return 0;
}

int RoughCutOrder(const Args& args) {
  ArgReader a(args, kBriefFlags, kBriefSwitches);
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty() || !a.Flag("production") || !a.Flag("story"))
    return Die(std::string("usage: vornak roughcut ") + kOrderUsage);
  auto brief = BriefFromFlags(a, json::object());
  if (!brief) return Die(brief.error().Message());
  auto s = Open(a);
  if (!s) return Die(s.error().Message());
  return Ordered(
      s->app->dispatch("rcConfirm", json{{"production_id", std::atoll(a.Flag("production")->c_str())},
                                         {"auto_id", ""},
                                         {"brief", *brief},
                                         {"accept", a.Has("accept-terms")}}));
}

// A failed order again, with the flags changing its brief: without a paid generation left, a new
// order (and payment) as `order` makes.
int RoughCutRetry(const Args& args) {
  ArgReader a(args, kBriefFlags, kBriefSwitches);
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().size() != 1 || !a.Flag("story"))
    return Die(std::string("usage: vornak roughcut ") + kRetryUsage);
  const std::string id = a.Positional()[0];
  auto s = Open(a);
  if (!s) return Die(s.error().Message());
  // The brief dialog's data for the failed order: its production and its brief, which the flags
  // change.
  auto begun = s->app->rcBegin(0, id);
  if (!begun) return Die(begun.error().Message());
  auto brief = BriefFromFlags(a, (*begun)["brief"]);
  if (!brief) return Die(brief.error().Message());
  return Ordered(s->app->dispatch("rcConfirm", json{{"production_id", GetInt(*begun, "production_id")},
                                                    {"auto_id", id},
                                                    {"brief", *brief},
                                                    {"accept", a.Has("accept-terms")}}));
}

// "Pay…" of an order waiting for its payment, with the window's checks: no checkout while the
// payment is there or being confirmed, and the order's open session rather than a new one.
int RoughCutPay(const Args& args) {
  ArgReader a(args, {"data"});
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().size() != 1) return Die(std::string("usage: vornak roughcut ") + kPayUsage);
  const std::string id = a.Positional()[0];
  auto s = Open(a);
  if (!s) return Die(s.error().Message());
  std::optional<Automation> order;
  for (const Automation& r : s->app->queue().Automations())
    if (r.ID == id) order = r;
  if (!order) return Die("that rough cut is no longer listed");
  if (order->Status != AutoStatusKind::kAwaitingPayment)
    return Die("that rough cut is not waiting for payment (" + order->Detail + ")");
  auto r = s->app->dispatch("rcAction", json{{"id", id}});
  if (!r) return Die(r.error().Message());
  const json* answer = r->has_value() ? std::get_if<json>(&**r) : nullptr;
  if (answer && answer->contains("detail")) std::printf("%s\n", GetString(*answer, "detail").c_str());
  return 0;
}

// Answers the names-and-places check: with --answers the page's answer as JSON (title, notes,
// people, places, answers), without it everything found as found; --later puts it off.
int RoughCutAnswer(const Args& args) {
  ArgReader a(args, {"data", "answers"}, {"later"});
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().size() != 1) return Die(std::string("usage: vornak roughcut ") + kConfirmUsage);
  const std::string id = a.Positional()[0];
  json request = json::object();
  if (auto file = a.Flag("answers")) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) return Die("could not read " + *file);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = ParseJSON(text.str());
    if (!parsed) return Die(*file + ": " + parsed.error().Message());
    if (!parsed->is_object()) return Die(*file + ": the answers must be a JSON object");
    request = std::move(*parsed);
  }
  auto s = Open(a);
  if (!s) return Die(s.error().Message());
  auto discovery = s->app->fetchCheck(id);
  if (!discovery) return Die(discovery.error().Message());
  if (!a.Flag("answers") && !a.Has("later")) request = AcceptAll(*discovery);
  request["auto_id"] = id;
  request["later"] = a.Has("later");
  auto r = s->app->dispatch("rcSubmitConfirm", request);
  if (!r) return Die(r.error().Message());
  std::printf(a.Has("later") ? "The check waits for later.\n"
                             : "Confirmed — Vornak is building the rough cut, script and transcript.\n");
  return 0;
}

const RoughcutCommand kOrder("order", kOrderUsage, RoughCutOrder);
const RoughcutCommand kRetry("retry", kRetryUsage, RoughCutRetry);
const RoughcutCommand kPay("pay", kPayUsage, RoughCutPay);
const RoughcutCommand kConfirm("confirm", kConfirmUsage, RoughCutAnswer);

}  // namespace
}  // namespace vornak::cli
