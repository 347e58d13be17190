#include "core/api/download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/api/client.h"
#include "core/api/errors.h"
#include "core/api/identity.h"
#include "core/media/testclips.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// real content instead of stopping the test.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on file before the next
// line runs. An existing file is truncated.
void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The stand-in's bodies: byte i is i % 251.
bool isPattern(const std::string& bytes, size_t size) {
  // Checked first so that the loop never indexes past the end of a short file.
  if (bytes.size() != size) return false;
  // Because 251 is prime, the pattern does not line up with power-of-two buffers: byte 4096 is 80,
  // not 0, so a repeated or misplaced block shows. The cast matters where char is signed, as
  // values above 127 would compare as negative.
  for (size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(bytes[i]) != i % 251) return false;
  return true;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClientIdentity(OstrelIdentity());  // the stand-in's scripted sign-in is the proxy program's
    // The storage trust set up here is undone in TearDown, which googletest runs even when an
    // ASSERT in SetUp fails.
    auto s = StartSignedInTrustingStorage();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(s->service);
    client = std::move(s->client);
    auto st = svc->StorageListener();
    ASSERT_TRUE(st) << st.error().Message();
    storage = *st;
  }
  void TearDown() override { UntrustStorage(); }

  // A footage version of `size` pattern bytes in production 101; its service link's query.
  Query Held(int64_t size) {
    // EXPECT is used because ASSERT cannot return from a function with a result; after a failure
    // the link simply names version 0.
    auto r = svc->Control("/__test/media", {{"prod_id", 101}, {"size", size}});
    EXPECT_TRUE(r) << r.error().Message();
    return {{"action", "proxy_file"},
            {"prod_id", "101"},
            {"version_id", std::to_string(r ? GetInt(*r, "version_id") : 0)}};
  }

  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  DevService::Storage storage;
  testclips::TempDir dir{"download"};
};

TEST_F(DownloadTest, SignedIn) {
  constexpr int64_t kSize = 300000;
  // A fault rule of the service link's action, with `extra` members.
  auto cutRoom = [](json extra) {
    // Path and action limit the rule to the file request, so the token refresh in the 401 cases is
    // not hit by it. Members in extra are added, or replace those of the same name.
    json r = {{"path", "/api/prod_cut_room.php"}, {"action", "proxy_file"}};
    r.update(extra);
    return r;
  };
  // A max of 0 means no limit. The limit is inclusive: 300000 bytes pass a maximum of 300000,
  // while 299999 fails once the last byte is counted. In the second 401 case the rule's count of 2
  // covers both the first try and the retry, and DownloadTo refreshes only in round 0, so the
  // second 401 is returned with the body's message.
  const struct {
    const char* name;
    json faults;
    int64_t max;
    std::string wantError;  // empty: saved
  } cases[] = {
      {"saved", json::object(), 0, ""},
      {"401, one refresh, then saved", {{"expire_access", true}}, 0, ""},
      {"a second 401 is the service's error",
       {{"expire_access", true},
        {"fail", cutRoom(json{{"status", 401}, {"count", 2}, {"body", {{"error", "sign in again"}}}})}},
       0,
       "sign in again"},
      {"200 with JSON is the service's error",
       {{"fail", cutRoom(json{{"status", 200}, {"body", {{"error", "that file is gone"}}}})}},
       0,
       "that file is gone"},
      {"500 HTML page has no message",
       {{"fail", cutRoom(json{{"status", 500},
                              {"content_type", "text/html"},
                              {"body", "<html><body>Internal error</body></html>"}})}},
       0,
       "Vornak returned HTTP 500"},
      {"a short plain text is the message",
       {{"fail", cutRoom(json{{"status", 403}, {"body", "  not yours  "}})}},
       0,
       "not yours"},
      {"an empty body is no file",
       {{"fail", cutRoom(json{{"status", 200}, {"content_type", "video/mp4"}, {"body", ""}})}},
       0,
       "the download was empty"},
      {"exactly the maximum", json::object(), kSize, ""},
      {"one byte more than the maximum", json::object(), kSize - 1, "the download was larger than expected"},
      {"dropped connection",
       {{"stream", cutRoom(json{{"cut_after", 100000}})}},
       0,
       "transfer closed with 200000 bytes remaining to read"},
      // HTTP ends the body at the announced length; what follows is not saved.
      {"longer than announced: the announced bytes", {{"stream", cutRoom(json{{"extra", 7}})}}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json faults = c.faults;
    // Asks the service to drop the rules of the case before, so that each case runs under its own
    // faults alone.
    faults["clear"] = true;
    ASSERT_TRUE(svc->Faults(faults));
    const Query link = Held(kSize);
    const fs::path dest = dir / "sub" / "proxy.mp4";
    fs::create_directories(dest.parent_path());
    // Rewritten for each case, since a case that succeeds replaces it with the pattern.
    writeFile(dest, "older");
    auto got =
        client->DownloadTo(Context::Background(), "GET", "/api/prod_cut_room.php", link, {}, dest, c.max);
    // Listed as soon as the call returns: by then the temporary file must have been renamed or
    // removed, whether the case succeeded or failed.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dest.parent_path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"proxy.mp4"}) << "no temporary file is left";
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, kSize);
      EXPECT_TRUE(isPattern(readFile(dest), kSize));
    } else {
      ASSERT_FALSE(got);
      // The dropped connection's text is curl's own: 300000 bytes announced less 100000 sent
      // leaves 200000. Finish returns a transfer error before it compares lengths, so this is not
      // ErrDownloadCutShort.
      EXPECT_EQ(got.error().Message(), c.wantError);
      EXPECT_EQ(readFile(dest), "older") << "a failed download keeps the older file";
    }
  }
  // The second case refreshed once; the third refreshed once more and gave up after its retry.
  auto calls = svc->Calls("token");
  ASSERT_TRUE(calls);
  int refreshes = 0;
  // Filtered by grant type so that token calls of other kinds, such as the sign-in's, are not
  // counted.
  for (const auto& c : *calls) refreshes += GetString(c["body"], "grant_type") == "refresh_token";
  EXPECT_EQ(refreshes, 2);
}

TEST_F(DownloadTest, SignedInHeadersAndForm) {
  const fs::path dest = dir / "form.bin";
  const Query link = Held(10);
  Query form = {{"id", "7"}, {"note", "a b"}};
  // A form rides along as the body; the stand-in's byte endpoint ignores it.
  auto got = client->DownloadTo(Context::Background(), "POST", "/api/prod_cut_room.php", link, form, dest, 0);
  // proxy_file is a GET action: the service refuses the POST with its JSON error.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "proxy_file needs GET");
  EXPECT_EQ(As<APIError>(got.error())->Status, 405);
  auto calls = svc->CallsTo("/api/prod_cut_room.php");
  ASSERT_TRUE(calls && !calls->empty());
  const json& last = calls->back();
  // The service records the form decoded, so "a b" coming back whole shows that the space survived
  // the encoding.
  EXPECT_EQ(last["body"], json({{"id", "7"}, {"note", "a b"}}));
  EXPECT_EQ(last["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(last["headers"]["user-agent"], "VornakOstrel/3.0.0");
  EXPECT_TRUE(GetString(last["headers"], "authorization").starts_with("Bearer "));
  // DownloadTo sends the same bearer token under both names.
  EXPECT_EQ(last["headers"]["authorization"], last["headers"]["x-vornak-desktop-authorization"]);
  EXPECT_EQ(last["headers"]["origin"], svc->URL());
}

// What lies at a guessable temporary name — a link planted to a file outside, another download's
// final name — is never written through, truncated or renamed into place.
TEST_F(DownloadTest, TemporaryNamesCannotBePlanted) {
  const fs::path outside = dir / "outside.txt";
  writeFile(outside, "precious");
  const struct {
    const char* name;
    bool link;
  } cases[] = {{"a link to a file outside", true}, {"another file's name", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / (c.link ? "linked" : "named");
    fs::create_directories(folder);
    const fs::path dest = folder / "Z.mp4";
    // Real temporary names start with a dot and hold a random part, as in ".Z.mp4.<random>.part",
    // so this plain name must be left untouched.
    const fs::path planted = folder / "Z.mp4.part";
    if (c.link)
      fs::create_symlink(outside, planted);
    else
      writeFile(planted, "another clip");
    auto got =
        client->DownloadTo(Context::Background(), "GET", "/api/prod_cut_room.php", Held(100000), {}, dest, 0);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE(isPattern(readFile(dest), 100000));
    EXPECT_EQ(readFile(outside), "precious");
    EXPECT_EQ(fs::is_symlink(planted), c.link);
    // Reading follows the link, so the linked case yields the outside file's text.
    EXPECT_EQ(readFile(planted), c.link ? "precious" : "another clip");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Z.mp4", "Z.mp4.part"})) << "no temporary left";
  }
}

TEST_F(DownloadTest, Public) {
  const std::string httpOrigin = svc->URL();
  const std::string https = storage.origin;
  // Removes just the scheme, so the host and any port remain to be placed after the user
  // information.
  const std::string noPort = https.substr(std::string("https://").size());
  // Six requests are allowed in all. With five redirects the sixth request gets the file; with six
  // the sixth reply is still a redirect and is refused. Addresses that are not https, carry user
  // information or do not parse are rejected before the first request, so the storage listener
  // sees nothing.
  const struct {
    const char* name;
    std::string url;
    int64_t wantBytes;  // -1: an error
    std::string wantError;
    bool requested;  // whether the storage listener saw a request
  } cases[] = {
      {"https address", https + "/storage/blob/70000", 70000, "", true},
      {"five redirects", https + "/storage/redirect/5/blob/1000", 1000, "", true},
      {"six redirects", https + "/storage/redirect/6/blob/1000", -1, "unsafe redirect", true},
      {"redirect to http", https + "/storage/to_http/blob/1000", -1, "unsafe redirect", true},
      {"http refused without a request", httpOrigin + "/storage/blob/10", -1,
       "Vornak returned an unusable download link", false},
      {"user information", "https://someone:secret@" + noPort + "/storage/blob/10", -1,
       "Vornak returned an unusable download link", false},
      {"not a URL", "storage/blob/10", -1, "Vornak returned an unusable download link", false},
      {"missing file", https + "/storage/v/999999/x.mp4", -1, "Vornak returned HTTP 404", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(svc->Faults({{"clear", true}}));
    auto before = svc->CallsTo("/storage");
    ASSERT_TRUE(before);
    const fs::path dest = dir / "public.bin";
    // Removed so that a file from an earlier case cannot satisfy or spoil the checks below.
    fs::remove(dest);
    auto got = client->downloadPublic(Context::Background(), c.url, dest);
    if (c.wantBytes >= 0) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.wantBytes);
      EXPECT_TRUE(isPattern(readFile(dest), size_t(c.wantBytes)));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.wantError);
      EXPECT_FALSE(fs::exists(dest));
    }
    auto after = svc->CallsTo("/storage");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size() > before->size(), c.requested);
    // Looks at the requests this case added, redirected ones included, so a token sent on any hop
    // would be caught.
    for (size_t i = before->size(); i < after->size(); ++i) {
      const json& h = (*after)[i]["headers"];
      EXPECT_FALSE(h.contains("authorization")) << "no credentials to a storage address";
      EXPECT_EQ(GetString(h, "user-agent"), "VornakOstrel/3.0.0");
    }
  }
}

// SetUp has already signed in, so the change affects just the download. The connection fails
// before any reply begins, and Finish then wraps the cause in ErrDownloadFailed; the check is on
// the prefix because the rest is the cause's own text.
TEST_F(DownloadTest, StorageCertificateTrustedOnlyUnderTheDevelopmentOverride) {
  ::unsetenv("VORNAK_DESKTOP_DEV");
  auto got =
      client->downloadPublic(Context::Background(), storage.origin + "/storage/blob/10", dir / "x.bin");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("could not download the file: ")) << got.error().Message();
  EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

TEST_F(DownloadTest, CancelledMidBody) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The 400 ms delay outlasts the 100 ms before the cancel, so the request is still open when it
  // comes.
  ASSERT_TRUE(svc->Faults({{"fail", {{"path", "/storage"}, {"delay_ms", 400}}}}));
  const fs::path dest = dir / "c.bin";
  writeFile(dest, "older");
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto got = client->downloadPublic(ctx, storage.origin + "/storage/blob/1000", dest);
  // Joined before the next ASSERT, which may return early: destroying a thread that is still
  // joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(got);
  // The kind of error is checked, not its wording, which depends on timing: with no reply begun
  // the cause is wrapped in ErrDownloadFailed, and later the context's own error is returned.
  EXPECT_TRUE(IsCancellation(got.error())) << got.error().Message();
  EXPECT_EQ(readFile(dest), "older");
}

}  // namespace
}  // namespace vornak
