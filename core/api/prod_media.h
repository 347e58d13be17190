// The service requests that carry a clip's proxy into a production: reserving the upload (which
// makes the asset version), confirming or cancelling it, and recording the clip's camera details.
// They go through the service Client (tokens, refresh, error mapping); the bytes themselves go
// through the tus upload client (core/tus). No state of their own; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/api/client.h"
#include "core/api/reservation.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"

namespace vornak {

// A request of one of the production endpoints ("/api/prod_media.php", "/api/prod_cut_room.php"
// …): POST "<path>?action=<action>&prod_id=<id>" with the body plus `prod_id`; the reply is
// decoded into `reply` when one is given.
Status productionCall(const Context& ctx, Client& client, std::string_view path, const std::string& action,
                      int64_t production, json body, json* reply = nullptr);

// A production-media request: POST "/api/prod_media.php?action=<action>&prod_id=<id>" with the
// body plus `prod_id`; the reply is decoded into `reply` when one is given.
Status media(const Context& ctx, Client& client, const std::string& action, int64_t production, json body,
             json* reply = nullptr);

// "create_upload": the service's Reservation for the reservation body.
Result<Reservation> Reserve(const Context& ctx, Client& client, int64_t production, const json& body);

// "mark_uploaded" and "cancel_upload" of the reservation's session.
Status MarkUploaded(const Context& ctx, Client& client, int64_t production, const Reservation& r);
Status CancelUpload(const Context& ctx, Client& client, int64_t production, const Reservation& r);

// "source_meta" of "/api/prod_rough_cut.php": the camera details of an uploaded clip.
Status SourceMeta(const Context& ctx, Client& client, int64_t production, json body);

}  // namespace vornak
