// Resumable uploads (tus 1.0.0) of finished proxies to the service's upload endpoint: creating
// an upload address for a reservation, reading the server's offset, and sending the file in
// chunks that resume from the server's offset after any interruption, also across restarts.
//
// These requests go through the upload client (UploadRequest below), not the service Client:
// no service tokens, a 30-minute limit per request (one chunk), redirects followed. Each call
// uses its own connection; nothing is shared, so any thread may call any function.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/api/http.h"
#include "core/api/reservation.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vornak {

// "the upload address expired": the server no longer has the upload (HEAD 403/404/410, PATCH
// 404/410). The pipeline cancels the reservation and reserves again.
extern const Error ErrUploadExpired;

// Knobs that tests and benchmarks turn; the defaults are the service's.
struct TusOptions {
  int64_t chunk_size = 52428800;  // 50 MiB per PATCH
  // Waits before the second to seventh try of a chunk.
  std::vector<std::chrono::milliseconds> retry_waits = {std::chrono::seconds(1),  std::chrono::seconds(3),
                                                        std::chrono::seconds(8),  std::chrono::seconds(20),
                                                        std::chrono::seconds(45), std::chrono::seconds(90)};
  std::chrono::milliseconds request_timeout = std::chrono::minutes(30);
};

// The upload client's request: `method` to `url` with "Tus-Resumable: 1.0.0" and the Origin of
// the service (never the upload endpoint's), the per-request limit, and redirects followed.
HTTPRequest UploadRequest(const std::string& method, const std::string& url, const std::string& origin,
                          const TusOptions& opts = {});

// The "Upload-Metadata" value of key, value, key, value …: "key base64(value)" joined with ",".
// An odd last element is ignored.
std::string tusMeta(const std::vector<std::string>& pairs);

// Creates the upload for a reservation at its UploadEndpoint and returns the upload address
// (a relative Location is resolved against the endpoint). Fails with the "could not be reached"
// text (naming the endpoint's host), "refused the upload (HTTP %d): …", or "did not return a
// resumable upload address"; with the Context's error when cancelled.
Result<std::string> CreateViaWorker(const Context& ctx, const Reservation& reservation, int64_t production,
                                    const std::string& file_name, int64_t size, const std::string& origin,
                                    const TusOptions& opts = {});

// The number of bytes the server holds for the upload. ErrUploadExpired when it is gone; a
// network error as it is.
Result<int64_t> tusOffset(const Context& ctx, const std::string& location, const std::string& origin,
                          const TusOptions& opts = {});

// Called after every stored chunk with (bytes the server holds, file size).
using UploadProgress = std::function<void(int64_t sent, int64_t total)>;

// Sends the file from the server's offset to its end, chunk by chunk, each read straight from
// the file at its offset. A failed chunk is tried up to seven times, re-reading the server's
// offset before each retry. Fails with ErrUploadExpired, the Context's error, or the last try's
// error.
Status TusUpload(const Context& ctx, const std::string& location, const std::filesystem::path& file,
                 const std::string& origin, const UploadProgress& progress = {}, const TusOptions& opts = {});

}  // namespace vornak
