/*
 * Writes a reservation to JSON and reads it back under the same seven keys, so a field added to
 * one direction and not the other, or spelled differently there, is lost on the round trip.
 */
#include "core/api/reservation.h"

namespace vornak {

json Reservation::ToJSON() const {
  json j;
  j["session_uuid"] = SessionUUID;
  j["asset_id"] = AssetID;
  j["version_id"] = VersionID;
  j["upload_endpoint"] = UploadEndpoint;
  j["upload_token"] = UploadToken;
  j["direct_tus_location"] = DirectTusLocation;
  j["upload_expires_at"] = UploadExpiresAt;
  return j;
}

void Reservation::FromJSON(const json& j) {
  ReadField(j, "session_uuid", SessionUUID);
  ReadField(j, "asset_id", AssetID);
  ReadField(j, "version_id", VersionID);
  ReadField(j, "upload_endpoint", UploadEndpoint);
  ReadField(j, "upload_token", UploadToken);
  ReadField(j, "direct_tus_location", DirectTusLocation);
  ReadField(j, "upload_expires_at", UploadExpiresAt);
}

}  // namespace vornak
