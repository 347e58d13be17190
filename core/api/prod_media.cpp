/*
 * Turns each step of a clip's upload into one POST through the Client. The functions all end in
 * productionCall, which adds the production's id and the action. Reserve comes first, because the
 * Reservation it returns holds the session that MarkUploaded or CancelUpload then names.
 */
#include "core/api/prod_media.h"

namespace vornak {

namespace {
constexpr std::string_view kProdMedia = "/api/prod_media.php";
constexpr std::string_view kProdRoughCut = "/api/prod_rough_cut.php";
}  // namespace

Status productionCall(const Context& ctx, Client& client, std::string_view path, const std::string& action,
                      int64_t production, json body, json* reply) {
  // The id goes into both body and query, replacing any prod_id the caller put there. The body is
  // a by-value parameter, so the caller's own json stays unchanged.
  body["prod_id"] = production;
  return client.Call(ctx, "POST", path, {{"action", action}, {"prod_id", std::to_string(production)}}, &body,
                     reply);
}

Status media(const Context& ctx, Client& client, const std::string& action, int64_t production, json body,
             json* reply) {
  return productionCall(ctx, client, kProdMedia, action, production, std::move(body), reply);
}

Result<Reservation> Reserve(const Context& ctx, Client& client, int64_t production, const json& body) {
  json reply;
  if (auto s = media(ctx, client, "create_upload", production, body, &reply); !s) return Fail(s.error());
  // Checked before decoding, so a list or a bare text gives this error and never reaches FromJSON.
  if (!reply.is_object()) return Fail("Vornak sent an unexpected reply to the upload reservation");
  Reservation r;
  r.FromJSON(reply);
  return r;
}

Status MarkUploaded(const Context& ctx, Client& client, int64_t production, const Reservation& r) {
  // No reply is asked for; only success or failure counts.
  return media(ctx, client, "mark_uploaded", production, json{{"session_uuid", r.SessionUUID}});
}

Status CancelUpload(const Context& ctx, Client& client, int64_t production, const Reservation& r) {
  return media(ctx, client, "cancel_upload", production, json{{"session_uuid", r.SessionUUID}});
}

Status SourceMeta(const Context& ctx, Client& client, int64_t production, json body) {
  return productionCall(ctx, client, kProdRoughCut, "source_meta", production, std::move(body), nullptr);
}

}  // namespace vornak
