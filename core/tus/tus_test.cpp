/*
 * Runs resumable uploads against a development service and checks what the client sends, what it
 * reports and what the service ends up holding. The fixture starts the service with a signed-in
 * client, reserves, creates an upload address and hands that address to TusUpload. Faults set on
 * the service decide which request goes wrong, and its recorded calls and stored digest show how
 * the client answered. Faults meant for the transfer have to be set after the address was created,
 * and request lists are compared only where the service is new to the test or case.
 */
#include "core/tus/tus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "core/api/identity.h"
#include "core/api/prod_media.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/media/testclips.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using testclips::TempDir;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kProduction = 101;

TEST(TusMeta, Cases) {
  const struct {
    const char* name;
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {"pairs in order",
       {"name", "C0001.MP4", "filetype", "video/mp4"},
       "name QzAwMDEuTVA0,filetype dmlkZW8vbXA0"},
      {"spaces and non-ASCII kept in base64", {"filename", "Día 1 C.mp4"}, "filename RMOtYSAxIEMubXA0"},
      {"empty value", {"k", ""}, "k "},
      {"odd last element ignored", {"a", "b", "c"}, "a Yg=="},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tusMeta(c.in), c.want);
  }
}

// A file of `size` bytes that differ at every offset (a block number in each KiB), so a chunk
// stored at the wrong place changes the digest.
void WriteFile(const std::filesystem::path& p, int64_t size) {
  std::ofstream out(p, std::ios::binary);
  std::string block = RandomURLSafe(kMiB);
  block.resize(kMiB);
  for (int64_t at = 0; at < size; at += kMiB) {
    for (int64_t k = 0; k < kMiB; k += 1024) {
      // The tag is the byte offset itself in 16 hex digits: at 1 MiB plus 1 KiB it reads
      // 0000000000100400. It replaces as many bytes as it has, so the block keeps its size.
      std::string tag = Sprintf("%016llx", static_cast<unsigned long long>(at + k));
      block.replace(size_t(k), tag.size(), tag);
    }
    // The last block is cut to what is left: a size of 3 MiB + 17 gives three full writes and one
    // of 17 bytes.
    out.write(block.data(), std::streamsize(std::min(kMiB, size - at)));
  }
}

class TusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClientIdentity(OstrelIdentity());
    Connect();
    // Still six waits, one before each retry, so the full seven tries run without delay. The chunk
    // size keeps its default.
    fast.retry_waits = {0ms, 0ms, 0ms, 0ms, 0ms, 0ms};
  }

  // A fresh stand-in (with no requests recorded yet) and a client signed in there.
  void Connect() {
    auto s = StartSignedIn();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(s->service);
    client = std::move(s->client);
  }

  Reservation Reserved(int64_t size, const std::string& name = "C0001.MP4") {
    json body = {{"original_name", name},   {"mime_type", "video/mp4"},  {"size_bytes", size},
                 {"duration_seconds", 1},   {"title", "C0001"},          {"asset_type", "daily"},
                 {"source_path", name},     {"camera_roll", ""},         {"exif_camera_make", ""},
                 {"exif_camera_model", ""}, {"metadata", json::object()}};
    // A failed reservation is recorded and an empty one returned, because gtest's ASSERT macros
    // can't be used in a function with a result.
    auto r = Reserve(Context::Background(), *client, kProduction, body);
    EXPECT_TRUE(r) << ErrorText(r);
    return r.value_or(Reservation{});
  }

  // A reserved and created upload of the file at `path`.
  std::string Created(const std::filesystem::path& path, const std::string& name = "C0001.MP4") {
    // The declared length comes from the file, so the file must be written in full before this
    // call and left unchanged until it is sent.
    int64_t size = int64_t(std::filesystem::file_size(path));
    auto loc = CreateViaWorker(Context::Background(), Reserved(size, name), kProduction, name, size,
                               client->Origin(), fast);
    EXPECT_TRUE(loc) << ErrorText(loc);
    return loc.value_or("");
  }

  json Upload(const std::string& location) {
    auto list = svc->Uploads();
    EXPECT_TRUE(list) << ErrorText(list);
    for (const auto& u : list.value_or(json::array())) {
      if (location.ends_with(GetString(u, "location"))) return u;
    }
    ADD_FAILURE() << "no upload at " << location;
    return json::object();
  }

  Result<int64_t> TusOffset(const std::string& location) {
    return tusOffset(Context::Background(), location, client->Origin(), fast);
  }

  // The method and Upload-Offset of every request to the upload addresses, as "PATCH 0", "HEAD".
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    // The trailing slash leaves out the creating POST, which goes to /uploads, so the lists begin
    // with the transfer's own HEAD.
    auto calls = svc->CallsTo("/uploads/");
    for (const auto& c : calls.value_or(json::array())) {
      std::string line = GetString(c, "method");
      if (line == "PATCH") line += " " + GetString(c["headers"], "upload-offset");
      out.push_back(line);
    }
    return out;
  }

  // Members are destroyed in reverse order, so at the end of a test the client goes before the
  // service it talks to.
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  TusOptions fast;
  TempDir dir{"tus"};
};

// With the default 50 MiB chunk, 120 MiB needs three requests: two full ones and a last one of 20
// MiB.
TEST_F(TusTest, SendsInChunksWithProgressAndExactBytes) {
  const auto file = dir / "proxy.mp4";
  WriteFile(file, 120 * kMiB);
  const std::string location = Created(file);
  std::vector<std::pair<int64_t, int64_t>> seen;
  auto sent = TusUpload(
      Context::Background(), location, file, client->Origin(),
      [&](int64_t done, int64_t total) { seen.emplace_back(done, total); }, fast);
  ASSERT_TRUE(sent) << ErrorText(sent);

  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{
                      {50 * kMiB, 120 * kMiB}, {100 * kMiB, 120 * kMiB}, {120 * kMiB, 120 * kMiB}}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"HEAD", "PATCH 0", "PATCH 52428800", "PATCH 104857600"}));
  auto calls = svc->CallsTo("/uploads/");
  ASSERT_TRUE(calls);
  const json& last = calls->back();
  EXPECT_EQ(GetString(last["headers"], "content-length"), std::to_string(20 * kMiB));
  EXPECT_EQ(GetString(last["headers"], "content-type"), "application/offset+octet-stream");
  EXPECT_EQ(GetString(last["headers"], "tus-resumable"), "1.0.0");
  EXPECT_EQ(GetString(last["headers"], "origin"), client->Origin());
  json u = Upload(location);
  EXPECT_EQ(GetInt(u, "offset"), 120 * kMiB);
  // The offset alone would also match misplaced bytes; the digest shows that the chunks were
  // joined in the right order.
  EXPECT_EQ(GetString(u, "sha256"), FileSHA256(file));
}

// The file fits in one chunk, so without the fault a single PATCH would carry it whole. The cut at
// 1 MiB leaves 2 MiB + 17 bytes for the second run.
TEST_F(TusTest, ResumesFromTheServersOffset) {
  const auto file = dir / "proxy.mp4";
  WriteFile(file, 3 * kMiB + 17);
  const std::string location = Created(file);

  // A first run stores 1 MiB and is then stopped while it waits to retry (as a restart would).
  ASSERT_TRUE(svc->Faults({{"upload", {{"cut_after", kMiB}}}}));
  TusOptions slow = fast;
  // A minute's wait leaves room for the cancel to arrive before the retry; with the zero waits of
  // `fast` the first run could finish by itself.
  slow.retry_waits = {60s};
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread stopper([&, cancel = cancel] {
    // Polls about 500 times with 10 ms between, then cancels whether or not the offset got there,
    // so the first run is not left waiting out its minute.
    for (int i = 0; i < 500 && GetInt(Upload(location), "offset") < kMiB; ++i)
      std::this_thread::sleep_for(10ms);
    cancel();
  });
  auto first = TusUpload(ctx, location, file, client->Origin(), {}, slow);
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(Is(first.error(), ErrCancelled)) << first.error().Message();
  EXPECT_EQ(GetInt(Upload(location), "offset"), kMiB);

  auto second = TusUpload(Context::Background(), location, file, client->Origin(), {}, fast);
  ASSERT_TRUE(second) << ErrorText(second);
  // Both runs together: the first stops before the HEAD of its retry, so the second HEAD belongs
  // to the second run, which goes on at 1048576, that is 1 MiB.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"HEAD", "PATCH 0", "HEAD", "PATCH 1048576"}));
  EXPECT_EQ(GetString(Upload(location), "sha256"), FileSHA256(file));
}

// Faults without a method strike the PATCH here, not the opening HEAD, as the expected lists show.
// In the last case skip lets the opening HEAD through, PATCH 0 fails with 500, the HEAD before the
// second try fails with 502, and the third try asks again and sends from 0.
TEST_F(TusTest, RetriesAfterFaultsAskingForTheOffsetFirst) {
  const struct {
    const char* name;
    json faults;
    std::vector<std::string> want;
    // The offsets given to the callback, which hears of chunks that a PATCH answer confirmed. When
    // the connection is cut after all 5000 bytes were stored, the HEAD finds the upload complete
    // and no call is made, so that list is empty.
    std::vector<int64_t> progress;
  } cases[] = {
      {"a cut connection: HEAD, then on from the stored bytes",
       {{"cut_after", 1000}},
       {"HEAD", "PATCH 0", "HEAD", "PATCH 1000"},
       {5000}},
      {"cut after the whole chunk was stored: no second PATCH",
       {{"cut_after", 5000}},
       {"HEAD", "PATCH 0", "HEAD"},
       {}},
      {"server errors and a PATCH 403 are retried",
       json::array({{{"status", 503}}, {{"status", 403}}}),
       {"HEAD", "PATCH 0", "HEAD", "PATCH 0", "HEAD", "PATCH 0"},
       {5000}},
      {"only part of a chunk stored: the next chunk starts where it ended",
       {{"store_bytes", 1200}},
       {"HEAD", "PATCH 0", "PATCH 1200"},
       {1200, 5000}},
      {"a failed HEAD before a retry counts as a try",
       json::array({{{"status", 500}}, {{"method", "HEAD"}, {"status", 502}, {"skip", 1}}}),
       {"HEAD", "PATCH 0", "HEAD", "HEAD", "PATCH 0"},
       {5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();  // each case counts its requests from zero
    const auto file = dir / "small.mp4";
    WriteFile(file, 5000);
    const std::string location = Created(file);
    // Set only now, so the creation above can't run into the fault or use it up.
    ASSERT_TRUE(svc->Faults({{"upload", c.faults}}));
    std::vector<int64_t> progress;
    auto sent = TusUpload(
        Context::Background(), location, file, client->Origin(),
        [&](int64_t done, int64_t) { progress.push_back(done); }, fast);
    ASSERT_TRUE(sent) << ErrorText(sent);
    EXPECT_EQ(Requests(), c.want);
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(GetString(Upload(location), "sha256"), FileSHA256(file));
  }
}

// A HEAD 403 ends the upload as expired, while the retry test above shows a PATCH 403 being tried
// again. A bad answer to the opening HEAD ends it at once, without the retries a chunk gets.
TEST_F(TusTest, GoneUploadsAndOtherAnswers) {
  const auto file = dir / "small.mp4";
  WriteFile(file, 4000);
  const struct {
    const char* name;
    // A count of 7 covers the first try and the six retries. An eighth try would get through and
    // make the upload succeed, so the case also holds the upper limit.
    json faults;
    std::string want;  // the error's text
    // Checked both ways, because the pipeline reserves again on ErrUploadExpired; the other errors
    // must not match it.
    bool expired;
  } cases[] = {
      {"HEAD 403 means the address expired",
       {{"expire_uploads", {{"head", 403}}}},
       "the upload address expired",
       true},
      {"HEAD 410", {{"expire_uploads", {{"head", 410}}}}, "the upload address expired", true},
      {"PATCH 404 means it expired", {{"upload", {{"status", 404}}}}, "the upload address expired", true},
      {"PATCH 410", {{"upload", {{"status", 410}}}}, "the upload address expired", true},
      {"HEAD with another status",
       {{"upload", {{"method", "HEAD"}, {"status", 500}}}},
       "upload position could not be read (HTTP 500)",
       false},
      {"HEAD without a position",
       {{"upload", {{"method", "HEAD"}, {"status", 200}}}},
       "the video service returned an invalid upload position",
       false},
      {"seven failed tries give the last error",
       {{"upload", {{"status", 502}, {"count", 7}}}},
       "upload chunk failed (HTTP 502)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(svc->Faults({{"clear", true}}));
    const std::string location = Created(file);
    ASSERT_TRUE(svc->Faults(c.faults));
    auto sent = TusUpload(Context::Background(), location, file, client->Origin(), {}, fast);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Message(), c.want);
    EXPECT_EQ(Is(sent.error(), ErrUploadExpired), c.expired);
  }
  // The error names the file and not the connection, so the file has to be opened before any
  // request is made.
  auto missing = TusUpload(Context::Background(), "http://127.0.0.1:9/uploads/x", dir / "nothing.mp4",
                           client->Origin(), {}, fast);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "open " + (dir / "nothing.mp4").string() + ": no such file or directory");
}

// The fault answers the PATCH with a 204 that has no Upload-Offset. The client then counts the
// whole chunk as stored, reports 0 + 4000 and sends no HEAD to make sure.
TEST_F(TusTest, AServer200WithoutAnOffsetTookTheWholeChunk) {
  const auto file = dir / "small.mp4";
  WriteFile(file, 4000);
  const std::string location = Created(file);
  ASSERT_TRUE(svc->Faults({{"upload", {{"status", 204}}}}));
  std::vector<int64_t> progress;
  auto sent = TusUpload(
      Context::Background(), location, file, client->Origin(),
      [&](int64_t done, int64_t) { progress.push_back(done); }, fast);
  ASSERT_TRUE(sent) << ErrorText(sent);
  EXPECT_EQ(progress, std::vector<int64_t>{4000});
  EXPECT_EQ(Requests(), (std::vector<std::string>{"HEAD", "PATCH 0"}));
}

// The delay holds the answer back for 30 seconds, so the cancel has to break off a request in
// flight and not a wait between tries.
TEST_F(TusTest, CancellingStopsATransferAtOnce) {
  const auto file = dir / "small.mp4";
  WriteFile(file, 4000);
  const std::string location = Created(file);
  ASSERT_TRUE(svc->Faults({{"upload", {{"delay_ms", 30000}}}}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread stopper([&, cancel = cancel] {
    for (int i = 0; i < 500 && Requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    cancel();
  });
  auto sent = TusUpload(ctx, location, file, client->Origin(), {}, fast);
  stopper.join();
  ASSERT_FALSE(sent);
  EXPECT_TRUE(Is(sent.error(), ErrCancelled)) << sent.error().Message();
}

TEST_F(TusTest, Creation) {
  // Metadata carries the camera file's name unchanged, spaces and accents included.
  const std::string name = "Día 2 — Cámara B.MOV";
  const Reservation r = Reserved(1234, name);
  auto loc = CreateViaWorker(Context::Background(), r, kProduction, name, 1234, client->Origin(), fast);
  ASSERT_TRUE(loc) << ErrorText(loc);
  EXPECT_TRUE(loc->starts_with(svc->URL() + "/uploads/")) << *loc;
  json u = Upload(*loc);
  // The whole object is compared, so an extra key fails the test as well as a missing one.
  EXPECT_EQ(u["metadata"], (json{{"name", name},
                                 {"filename", name},
                                 {"filetype", "video/mp4"},
                                 {"vornakSessionId", r.SessionUUID},
                                 {"vornakProductionId", std::to_string(kProduction)},
                                 {"vornakVersionId", std::to_string(r.VersionID)}}));
  auto created = svc->CallsTo("/uploads");
  ASSERT_TRUE(created);
  const json& post = created->back();
  EXPECT_EQ(GetString(post["headers"], "x-vornak-upload-token"), r.UploadToken);
  EXPECT_EQ(GetString(post["headers"], "upload-length"), "1234");
  EXPECT_EQ(GetString(post["headers"], "origin"), client->Origin());
  // Only the headers tus asks for: no body type or Accept that a strict upload worker could refuse.
  EXPECT_FALSE(post["headers"].contains("content-type")) << post["headers"].dump();
  EXPECT_FALSE(post["headers"].contains("accept")) << post["headers"].dump();

  // A relative Location is resolved against the endpoint.
  ASSERT_TRUE(svc->Faults({{"uploads", {{"relative_location", true}}}}));
  auto rel = CreateViaWorker(Context::Background(), Reserved(10), kProduction, "C0001.MP4", 10,
                             client->Origin(), fast);
  ASSERT_TRUE(rel) << ErrorText(rel);
  EXPECT_TRUE(rel->starts_with(svc->URL() + "/uploads/")) << *rel;
  EXPECT_TRUE(TusOffset(*rel));
}

TEST_F(TusTest, CreationRefusals) {
  const Reservation good = Reserved(10);
  Reservation forged = good;
  // Both bad reservations are copies of a valid one with a single field changed, so the failure
  // comes from that field.
  forged.UploadToken = "ut_forged";
  Reservation nowhere = good;
  nowhere.UploadEndpoint = "http://127.0.0.1:9/uploads";
  const struct {
    const char* name;
    Reservation r;
    json faults;
    // The full text, which also fixes how the detail is built: error and message are joined by a
    // blank, and 400 bytes of x are cut to 300.
    std::string want;
  } cases[] = {
      {"refused token: the body is the detail", forged, json::object(),
       "Vornak's video upload service refused the upload (HTTP 403): the upload token was not accepted"},
      {"JSON error and message",
       good,
       {{"upload",
         {{"method", "POST"},
          {"status", 507},
          {"body", {{"error", "storage full"}, {"message", "try later"}}}}}},
       "Vornak's video upload service refused the upload (HTTP 507): storage full try later"},
      {"long detail cut to 300 bytes",
       good,
       {{"upload", {{"method", "POST"}, {"status", 500}, {"body", std::string(400, 'x')}}}},
       "Vornak's video upload service refused the upload (HTTP 500): " + std::string(300, 'x')},
      {"success without a Location",
       good,
       {{"upload", {{"method", "POST"}, {"status", 201}}}},
       "the video service did not return a resumable upload address"},
      {"unreachable endpoint", nowhere, json::object(),
       "Vornak's video upload service (127.0.0.1:9) could not be reached — check this computer's internet "
       "connection; if other sites work, an administrator can see why in Admin → Video Review → Check "
       "uploads "
       "(the connection was refused or the network is down)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(svc->Faults({{"clear", true}}));
    if (!c.faults.empty()) {
      ASSERT_TRUE(svc->Faults(c.faults));
    }
    auto loc =
        CreateViaWorker(Context::Background(), c.r, kProduction, "C0001.MP4", 10, client->Origin(), fast);
    ASSERT_FALSE(loc);
    EXPECT_EQ(loc.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace vornak
