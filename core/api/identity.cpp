/*
 * Keeps one process-wide identity that the setter replaces and the getters read, without a lock.
 */
#include "core/api/identity.h"

namespace vornak {
namespace {
ClientIdentity& Current() {
  static ClientIdentity id;
  return id;
}
}  // namespace

ClientIdentity OstrelIdentity(std::string version) {
  return {"vornak-ostrel", "Ostrel", "VornakOstrel", version.empty() ? "3.0.0" : std::move(version)};
}

// Assigns in place, so references the getters returned earlier show the new texts.
void SetClientIdentity(ClientIdentity id) { Current() = std::move(id); }
const std::string& ClientID() { return Current().ClientID; }
const std::string& AppName() { return Current().AppName; }
const std::string& Product() { return Current().Product; }
const std::string& Version() { return Current().Version; }

}  // namespace vornak
