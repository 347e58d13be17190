// The service's answer to an upload reservation ("create_upload"), kept as returned: where and
// with which token the proxy's bytes go, and the asset version they become.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/json.h"

namespace vornak {

struct Reservation {
  std::string SessionUUID;
  int64_t AssetID = 0, VersionID = 0;
  std::string UploadEndpoint, UploadToken, DirectTusLocation, UploadExpiresAt;

  json ToJSON() const;
  void FromJSON(const json& j);
  friend bool operator==(const Reservation&, const Reservation&) = default;
};

}  // namespace vornak
