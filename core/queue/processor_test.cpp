/*
 * Drives the clip pipeline from outside: it queues small generated clips, starts the worker, waits
 * for it to end, then compares the queue's items, the log of status texts and the requests the
 * test service received. Tests that need the service inject faults before the run, so that a
 * failure hits a chosen stage, and then check which stage the clip kept and what a second run
 * repeats. The change callback feeds the log from the worker's task, so results are mostly read
 * after Wait has returned. A second fixture has no service behind its client and covers pausing,
 * the import hooks and the choice of proxy paths.
 */
#include "core/queue/processor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "core/api/identity.h"
#include "core/base/text.h"
#include "core/media/testclips.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testclips::MakeClip;
using testclips::TempDir;

constexpr int64_t kProduction = 101;
constexpr const char* kTitle = "The Long Shore";

// The status texts each clip went through, in order, repeats dropped (by file name).
class StatusLog {
 public:
  void Record(const std::vector<Item>& items) {
    std::lock_guard lock(mu_);
    for (const Item& i : items) {
      auto& seen = log_[fs::path(i.Path).filename().string()];
      // Compares with the last entry alone, so a text that comes back after another one is logged
      // again. "Reading", "Failed", "Reading" stays three entries, which lets a test count how
      // often a stage ran.
      if (seen.empty() || seen.back() != i.Status.Label()) seen.push_back(i.Status.Label());
    }
  }
  std::vector<std::string> Of(const std::string& name) {
    std::lock_guard lock(mu_);
    return log_[name];
  }
  void Clear() {
    std::lock_guard lock(mu_);
    log_.clear();
  }

 private:
  // Record is called from the worker's task, while Of and Clear are called on the test's thread.
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> log_;  // guarded by mu_
};

// Matches by prefix because some labels carry a changing tail, such as the percentage in
// "Uploading 100%".
bool Contains(const std::vector<std::string>& v, std::string_view prefix) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.starts_with(prefix); });
}

// A signed-in client on a fresh stand-in, a data folder with a queue, and a card folder.
class PipelineTest : public ::testing::Test {
 protected:
  // The order matters: the processor made in Open refers to the client, and the queue is loaded
  // from the data folder, so both must exist first. KeepProxy is on so that tests can hash the
  // proxy after its upload; a test about removing proxies turns it off.
  void SetUp() override {
    SetClientIdentity(OstrelIdentity());
    auto s = StartSignedIn();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(s->service);
    client = std::move(s->client);
    fs::create_directories(data);
    Open();
    q->Update([](QueueData& d) {
      d.Settings.Production = kProduction;
      d.Settings.KeepProxy = true;
    });
  }

  // (Re)opens the queue from the data folder with a new processor, as a program start does.
  void Open(ProcessorOptions o = Fast()) {
    // The old processor has to go before its queue is replaced: its destructor pauses the worker
    // and waits for it, and until then the worker still uses that queue.
    p.reset();
    q = LoadQueue(data);
    p = std::make_unique<Processor>(*client, testclips::TestTools(), data, o);
    // Taking a snapshot here is possible because the worker reports changes with no lock held; a
    // callback made under the queue's lock could block on itself.
    p->Attach(*q, [this] { log.Record(q->Snapshot()); });
  }

  // Shrinks the waits but keeps the count of attempts: a clip that fails three times waits 10 ms
  // and then 20 ms. The upload's own retries follow one another without a pause.
  static ProcessorOptions Fast() {
    ProcessorOptions o;
    o.retry_unit = 10ms;
    o.imports_poll = 10ms;
    o.tus.retry_waits = {0ms, 0ms, 0ms, 0ms, 0ms, 0ms};
    return o;
  }

  // Camera clips on a card "A001" at CLIPS/<name>, queued in that order.
  void AddClips(const std::vector<std::string>& names, const testclips::ClipOptions& opts = {}) {
    std::vector<Found> found;
    for (const auto& n : names) {
      fs::path path = card / "CLIPS" / n;
      fs::create_directories(path.parent_path());
      // A file already in place is queued as it is. Tests use this to put an unreadable file on
      // the card first and then queue it by name.
      if (!fs::exists(path)) {
        ASSERT_TRUE(MakeClip(path, opts));
      }
      found.push_back({path.string(), card.string(), "CLIPS/" + n});
    }
    auto [added, errors, saved] = q->AddTo(found, "A001", kProduction, kTitle, 0, "");
    ASSERT_EQ(added, int(names.size()));
    ASSERT_TRUE(errors.empty());
    ASSERT_TRUE(saved) << saved.error().Message();
  }

  // Wait returns after the last change has been reported, so the log and the snapshot are final
  // when this helper ends. It cannot serve for a signed-out client, because Start then does
  // nothing and the Running check fails.
  void Run() {
    p->Start();
    ASSERT_TRUE(p->Running());
    p->Wait();
  }

  // Returns a copy from a snapshot, so later work by the worker does not show in it; call it again
  // after each run. An unknown name records a failure and gives a default item, which lets the
  // test go on to its other checks.
  Item Find(const std::string& name) {
    for (const Item& i : q->Snapshot())
      if (fs::path(i.Path).filename() == name) return i;
    ADD_FAILURE() << "no item " << name;
    return {};
  }

  std::vector<json> Calls(const std::string& path, const std::string& action) {
    std::vector<json> out;
    for (const auto& c : svc->CallsTo(path).value_or(json::array()))
      if (GetString(c, "action") == action) out.push_back(c);
    return out;
  }

  // In the tus protocol POST creates an upload, HEAD asks for its offset and PATCH sends bytes, so
  // the number of POSTs tells how many uploads the client created itself. Each comparison adds 0
  // or 1.
  int Requests(const std::string& method) {
    int n = 0;
    for (const auto& c : svc->CallsTo("/uploads").value_or(json::array()))
      n += GetString(c, "method") == method;
    return n;
  }

  // The session id ties an item's reservation to the upload the service holds. It is still there
  // when the clip is done, unlike the upload token and address.
  json UploadOf(const Reservation& r) {
    for (const auto& u : svc->Uploads().value_or(json::array()))
      if (GetString(u, "session_uuid") == r.SessionUUID) return u;
    ADD_FAILURE() << "no upload for " << r.SessionUUID;
    return json::object();
  }

  // Members are destroyed in reverse order, so the processor, whose destructor waits for its
  // worker, goes while the queue, the folder, the client and the service still exist. The two
  // paths below are built from tmp and must stay after it.
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  TempDir tmp{"pipeline"};
  fs::path data = tmp / "data";
  fs::path card = tmp / "A001";
  std::unique_ptr<Queue> q;
  std::unique_ptr<Processor> p;
  StatusLog log;
};

TEST_F(PipelineTest, ClipsReachTheServiceWithTheirDetails) {
  testclips::ClipOptions opts;
  opts.Seconds = 1.5;
  opts.Timecode = "01:00:00:00";
  opts.Metadata = {{"make", "Sony"}, {"model", "FX6"}};
  AddClips({"C0001.MOV", "C0002.MOV"}, opts);
  Run();

  EXPECT_EQ(log.Of("C0001.MOV").front(), "Waiting");
  std::vector<std::string> statuses = log.Of("C0001.MOV");
  // How many "Making proxy" texts appear depends on how the encode reports its progress, so they
  // are taken out before the exact comparison. Their presence is checked on a fresh copy of the
  // log below.
  statuses.erase(std::remove_if(statuses.begin(), statuses.end(),
                                [](const std::string& s) { return s.starts_with("Making proxy"); }),
                 statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"Waiting", "Reading", "Listening for sound and shot changes",
                                                "Reserving upload", "Uploading 100%",
                                                "Recording camera details", "In Vornak"}));
  EXPECT_TRUE(Contains(log.Of("C0001.MOV"), "Making proxy "));
  // One clip goes all the way before the next starts.
  EXPECT_EQ(log.Of("C0002.MOV").size() > 1 ? log.Of("C0002.MOV")[1] : "", "Reading");

  auto reservations = Calls("/api/prod_media.php", "create_upload");
  auto sources = svc->State().value_or(json::object())["sources"];
  // Stops the test here if a count is wrong, since the checks below index into both lists.
  ASSERT_EQ(reservations.size(), 2u);
  ASSERT_EQ(sources.size(), 2u);
  for (const std::string name : {"C0001.MOV", "C0002.MOV"}) {
    SCOPED_TRACE(name);
    Item it = Find(name);
    EXPECT_EQ(it.Stage, StageKind::kDone);
    EXPECT_EQ(it.Status.Label(), "In Vornak");
    EXPECT_EQ(it.Progress, 1);
    EXPECT_EQ(it.Attempts, 0);
    EXPECT_TRUE(it.FinishedAt.has_value());
    EXPECT_TRUE(it.Location.empty());
    ASSERT_TRUE(it.Reservation);
    // A finished clip keeps its reservation, whose session and version ids are compared below, but
    // the token and the address that were needed for uploading are blanked.
    EXPECT_TRUE(it.Reservation->UploadToken.empty());
    EXPECT_TRUE(it.Reservation->UploadEndpoint.empty());
    EXPECT_EQ(it.ProxyPath, (data / "proxies" / (it.ID + ".mp4")).string());
    json u = UploadOf(*it.Reservation);
    EXPECT_EQ(GetString(u, "sha256"), FileSHA256(it.ProxyPath)) << "the bytes on the server are the proxy";
    EXPECT_EQ(GetInt(u, "offset"), it.ProxySize);
  }

  Item first = Find("C0001.MOV");
  const json& body = reservations[0]["body"];
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  // Comparing the keys as a list covers their order as well as their presence, so a field that is
  // added, dropped or moved in the request has to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"original_name", "mime_type", "size_bytes", "duration_seconds",
                                            "title", "asset_type", "source_path", "camera_roll",
                                            "exif_camera_make", "exif_camera_model", "metadata", "prod_id"}));
  EXPECT_EQ(body["original_name"], "C0001.MOV");
  EXPECT_EQ(body["size_bytes"], first.ProxySize);
  // The reservation carries whole seconds, so the 1.5 s clip goes out as 2; the camera details
  // further down keep the fraction.
  EXPECT_EQ(body["duration_seconds"], 2);
  EXPECT_EQ(body["title"], "C0001 · A001");
  EXPECT_EQ(body["asset_type"], "daily");
  EXPECT_EQ(body["source_path"], "A001/CLIPS/C0001.MOV");
  EXPECT_EQ(body["camera_roll"], "A001");
  EXPECT_EQ(body["exif_camera_make"], "Sony");
  EXPECT_EQ(body["exif_camera_model"], "FX6");
  EXPECT_EQ(body["metadata"], (json{{"ostrel", "3.0.0"},
                                    {"source_id", first.ID},
                                    {"codec", "h264"},
                                    {"width", 160},
                                    {"height", 120},
                                    {"timecode", "01:00:00:00"}}));
  EXPECT_EQ(body["prod_id"], kProduction);

  const json& d = sources[0];
  // The two records are joined twice: by the version id the reservation returned, and by the
  // clip's queue id, which the reservation also carries in its metadata.
  EXPECT_EQ(d["version_id"], first.Reservation->VersionID);
  EXPECT_EQ(d["source_id"], first.ID);
  EXPECT_EQ(d["original_filename"], "C0001.MOV");
  EXPECT_EQ(d["original_path"], first.Path);
  EXPECT_EQ(d["card_label"], "A001");
  // This is the size of the queued file itself, whereas size_bytes in the reservation is that of
  // the proxy, the file that is really uploaded.
  EXPECT_EQ(d["original_size_bytes"], first.Size);
  EXPECT_EQ(d["frame_rate_num"], 25);
  EXPECT_EQ(d["frame_rate_den"], 1);
  EXPECT_EQ(d["start_timecode"], "01:00:00:00");
  EXPECT_NEAR(d["duration_seconds"].get<double>(), 1.5, 0.05);
  EXPECT_EQ(d["width_px"], 160);
  EXPECT_EQ(d["height_px"], 120);
  EXPECT_EQ(d["audio_channels"], 1);
  EXPECT_TRUE(d["sound_events"].is_array());
  EXPECT_TRUE(d["shot_changes"].is_array());
  EXPECT_EQ(d["app_version"], "Ostrel 3.0.0");
  EXPECT_EQ(d["prod_id"], kProduction);
}

TEST_F(PipelineTest, DirectUploadAddressAndDetailsNotFound) {
  // Two faults in one run: the reservation hands out an address that is already the upload's own,
  // and the details call answers 503. That status lets the clip finish with no details recorded,
  // while a 500 from the same call fails it, as the service failure cases below show.
  ASSERT_TRUE(svc->Faults(
      {{"uploads", {{"direct_tus_location", true}}},
       {"fail", {{"path", "/api/prod_rough_cut.php"}, {"action", "source_meta"}, {"status", 503}}}}));
  AddClips({"C0001.MOV"});
  Run();
  Item it = Find("C0001.MOV");
  EXPECT_EQ(it.Stage, StageKind::kDone) << it.Error;
  EXPECT_EQ(Requests("POST"), 0) << "the reservation's address is used as it is";
  EXPECT_TRUE(svc->State().value_or(json::object())["sources"].empty());
}

TEST_F(PipelineTest, APulledCardFailsEachClipThreeTimesAndRetryResumes) {
  AddClips({"C0001.MOV", "C0002.MOV", "C0003.MOV"});
  const fs::path away = tmp / "away";
  // The card goes while the first clip is being encoded: its encode still reads the open file.
  p->Attach(*q, [&] {
    auto items = q->Snapshot();
    log.Record(items);
    // Moves the card once, at the first report that clip one is being encoded; later reports find
    // the folder already away. In the second run the folder is back in place, but clip one is done
    // and not encoded again, so the card stays.
    if (!fs::exists(away) && items[0].Status.Kind == StatusKind::kMakingProxy) fs::rename(card, away);
  });
  Run();

  EXPECT_EQ(Find("C0001.MOV").Stage, StageKind::kDone);
  for (const std::string name : {"C0002.MOV", "C0003.MOV"}) {
    SCOPED_TRACE(name);
    Item it = Find(name);
    EXPECT_EQ(it.Stage, StageKind::kFailed);
    // No stage of these clips was finished, so a retry has to begin at the start.
    EXPECT_EQ(it.ResumeStage, StageKind::kQueued);
    EXPECT_EQ(it.Status.Label(), "Failed");
    EXPECT_EQ(it.Attempts, 3);
    EXPECT_EQ(it.Error, Sprintf(kCameraMissing, it.Path.c_str()));
    // Three attempts give three texts after "Waiting": errors one and two announce a retry, the
    // third fails the clip. "Reading" is absent because the missing file is noticed before that
    // status is set.
    EXPECT_EQ(log.Of(name),
              (std::vector<std::string>{"Waiting", "Retrying (1)…", "Retrying (2)…", "Failed"}));
  }

  fs::rename(away, card);
  for (const Item& it : q->Snapshot()) q->Retry(it.ID);
  Run();
  for (const Item& it : q->Snapshot()) EXPECT_EQ(it.Stage, StageKind::kDone) << it.Path << ": " << it.Error;
}

TEST_F(PipelineTest, AClipThatFailedUploadingResumesFromTheServersOffset) {
  AddClips({"C0001.MOV"});
  // The first chunk stores 1000 bytes and is cut; every later try of three attempts is refused.
  ASSERT_TRUE(
      svc->Faults({{"upload", json::array({{{"cut_after", 1000}}, {{"status", 500}, {"count", 20}}})}}));
  Run();
  Item failed = Find("C0001.MOV");
  ASSERT_EQ(failed.Stage, StageKind::kFailed);
  // The reservation was finished and saved before the upload failed, so the retry goes straight to
  // uploading.
  EXPECT_EQ(failed.ResumeStage, StageKind::kReserved);
  EXPECT_EQ(failed.Error, "upload chunk failed (HTTP 500)");

  // Without this the "Making proxy" texts of the first run would still be in the log and the check
  // below would fail.
  log.Clear();
  q->Retry(failed.ID);
  Run();
  Item done = Find("C0001.MOV");
  EXPECT_EQ(done.Stage, StageKind::kDone) << done.Error;
  EXPECT_EQ(done.ProxyPath, failed.ProxyPath);
  EXPECT_FALSE(Contains(log.Of("C0001.MOV"), "Making proxy")) << "not encoded again";
  EXPECT_EQ(Calls("/api/prod_media.php", "create_upload").size(), 1u) << "not reserved again";
  auto calls = svc->CallsTo("/uploads/").value_or(json::array());
  ASSERT_FALSE(calls.empty());
  // The last request starts at byte 1000, just after what the cut chunk had stored. The hash below
  // then shows that both pieces join into the whole proxy.
  EXPECT_EQ(GetString(calls.back()["headers"], "upload-offset"), "1000");
  EXPECT_EQ(GetString(UploadOf(*done.Reservation), "sha256"), FileSHA256(done.ProxyPath));
}

TEST_F(PipelineTest, AnExpiredUploadIsReservedAgainWithoutCountingAnAttempt) {
  AddClips({"C0001.MOV"});
  // The first question for the offset is answered 410, meaning the upload is gone. The worker then
  // cancels that session, reserves a second one and uploads there, hence two reservations and one
  // cancellation below.
  ASSERT_TRUE(svc->Faults({{"upload", {{"method", "HEAD"}, {"status", 410}}}}));
  Run();
  Item it = Find("C0001.MOV");
  EXPECT_EQ(it.Stage, StageKind::kDone) << it.Error;
  EXPECT_EQ(it.Attempts, 0);
  auto reserved = Calls("/api/prod_media.php", "create_upload");
  auto cancelled = Calls("/api/prod_media.php", "cancel_upload");
  ASSERT_EQ(reserved.size(), 2u);
  ASSERT_EQ(cancelled.size(), 1u);
  auto state = svc->State().value_or(json::object());
  EXPECT_EQ(state["reservations"][GetString(cancelled[0]["body"], "session_uuid")]["status"], "cancelled");
  // The item now names the second session; the cancelled one is found through the cancel request's
  // body.
  EXPECT_EQ(state["reservations"][it.Reservation->SessionUUID]["status"], "uploaded");
}

TEST_F(PipelineTest, SignedOutStopsTheWorkerUntilSignedInAgain) {
  AddClips({"C0001.MOV"});
  // The access token is refused and so is its renewal, which makes the client drop its tokens.
  // Reserving is the first stage here that needs the service, so the clip stops with its analysis
  // already done.
  ASSERT_TRUE(svc->Faults({{"expire_access", true}, {"refuse_refresh", {{"status", 400}}}}));
  Run();
  Item it = Find("C0001.MOV");
  EXPECT_EQ(it.Status.Label(), "Sign in to continue");
  EXPECT_EQ(it.Stage, StageKind::kAnalysed) << "the stage is kept";
  EXPECT_EQ(it.Attempts, 0);
  EXPECT_FALSE(client->Tokens());
  p->Start();
  EXPECT_FALSE(p->Running()) << "nothing is processed while signed out";

  auto reply = svc->SignInAs();
  ASSERT_TRUE(reply);
  // New tokens are enough to go on: the clip was not set aside as failed, so no Retry is needed
  // and the worker takes it at its kept stage.
  client->SetTokens(tokensFromResponse(*reply, std::nullopt));
  Run();
  EXPECT_EQ(Find("C0001.MOV").Stage, StageKind::kDone);
}

TEST_F(PipelineTest, LocalOnlyThenSendLocalUploadsWithoutEncodingAgain) {
  q->Update([](QueueData& d) {
    d.Settings.LocalOnly = true;
    // Turned off, against the fixture's setting, so that the last check can see the proxy removed
    // after its upload.
    d.Settings.KeepProxy = false;
  });
  AddClips({"C0001.MOV"});
  Run();
  Item local = Find("C0001.MOV");
  EXPECT_EQ(local.Stage, StageKind::kLocal);
  EXPECT_EQ(local.Status.Label(), "Proxy made");
  EXPECT_EQ(local.Progress, 1);
  EXPECT_TRUE(fs::exists(local.ProxyPath));
  // A clip kept on this computer makes no reservation at all.
  EXPECT_TRUE(svc->CallsTo("/api/prod_media.php").value_or(json::array()).empty());

  q->Update([](QueueData& d) { d.Settings.LocalOnly = false; });
  log.Clear();
  EXPECT_EQ(q->SendLocal(), 1);
  Run();
  Item done = Find("C0001.MOV");
  EXPECT_EQ(done.Stage, StageKind::kDone) << done.Error;
  EXPECT_EQ(done.ProxyPath, local.ProxyPath);
  EXPECT_FALSE(Contains(log.Of("C0001.MOV"), "Making proxy"));
  // Sound and shots are measured once the clip is sent on, from the proxy made in the first run.
  EXPECT_TRUE(Contains(log.Of("C0001.MOV"), "Listening for sound"));
  // Neither KeepProxy nor a chosen proxy folder: the proxy in the data folder goes once uploaded.
  EXPECT_FALSE(fs::exists(done.ProxyPath));
}

TEST_F(PipelineTest, ARestartMidUploadResumes) {
  AddClips({"C0001.MOV"});
  ASSERT_TRUE(svc->Faults({{"upload", {{"cut_after", 2000}}}}));
  ProcessorOptions slow = Fast();
  // A single long wait holds the worker in the middle of the upload, so the pause below is sure to
  // land there and not after the clip has finished.
  slow.tus.retry_waits = {60s};
  Open(slow);
  p->Start();
  // The cut chunk's retry waits a minute: the program is closed meanwhile.
  for (int i = 0; i < 1000; ++i) {
    Item it = Find("C0001.MOV");
    // The service holding exactly the 2000 bytes of the cut chunk shows that the worker has
    // reached its wait. The loop gives up after 1000 × 20 ms, about 20 s.
    if (it.Reservation && GetInt(UploadOf(*it.Reservation), "offset") == 2000) break;
    std::this_thread::sleep_for(20ms);
  }
  // Pause only asks the worker to stop. Wait is needed before the queue is read and reopened, and
  // it returns early because the pause cuts the minute's wait short.
  p->Pause();
  p->Wait();
  Item paused = Find("C0001.MOV");
  EXPECT_EQ(paused.Status.Label(), "Paused");
  EXPECT_EQ(paused.Stage, StageKind::kReserved);
  // The upload's address is saved with the item; with it the reopened program continues the same
  // upload, so one POST is counted over both runs.
  EXPECT_FALSE(paused.Location.empty());

  Open();
  // Loading the queue turns the saved "Paused" back into "Waiting", while the stage stays as it
  // was.
  EXPECT_EQ(Find("C0001.MOV").Status.Label(), "Waiting");
  Run();
  Item done = Find("C0001.MOV");
  EXPECT_EQ(done.Stage, StageKind::kDone) << done.Error;
  EXPECT_EQ(Requests("POST"), 1);
  auto calls = svc->CallsTo("/uploads/").value_or(json::array());
  EXPECT_EQ(GetString(calls.back()["headers"], "upload-offset"), "2000");
  EXPECT_EQ(GetString(UploadOf(*done.Reservation), "sha256"), FileSHA256(done.ProxyPath));
}

TEST_F(PipelineTest, BadInputFailsAfterItsAttemptsAndTheNextClipGoesOn) {
  // The bad files must exist before AddClips, which would otherwise make a proper clip under each
  // name.
  fs::create_directories(card / "CLIPS");
  std::ofstream(card / "CLIPS" / "NOTES.MOV") << "not a clip at all";
  std::ofstream(card / "CLIPS" / "EMPTY.MOV").flush();
  // A sound file with a cover image, under a video's extension: the cover does not count as a
  // picture.
  ASSERT_TRUE(testclips::MakeCoverArtMP3(card / "CLIPS" / "SOUND.MP4"));
  AddClips({"NOTES.MOV", "EMPTY.MOV", "SOUND.MP4", "C0001.MOV"});
  Run();
  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {"NOTES.MOV", "could not read NOTES.MOV as video"},
      {"EMPTY.MOV", "could not read EMPTY.MOV as video"},
      {"SOUND.MP4", "SOUND.MP4 has no picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Item it = Find(c.name);
    EXPECT_EQ(it.Stage, StageKind::kFailed);
    EXPECT_EQ(it.Attempts, 3);
    EXPECT_EQ(it.Error, c.error);
  }
  EXPECT_EQ(Find("C0001.MOV").Stage, StageKind::kDone);
}

// A stage the worker does not know (a damaged file, a newer version) fails that clip at once and
// keeps its record; the clips after it go on and the worker ends.
TEST_F(PipelineTest, AnUnknownStageFailsThatClipAndTheNextGoesOn) {
  AddClips({"C0001.MOV", "C0002.MOV", "C0003.MOV"});
  const std::string stages[] = {"", "transcoded"};
  q->Update([&](QueueData& d) {
    d.Items[0]->Stage = Stage::FromWord(stages[0]);
    d.Items[1]->Stage = Stage::FromWord(stages[1]);
  });
  p->Start();
  // Polls for at most 1200 × 50 ms, one minute, instead of calling Run: a worker that took the
  // same clip over and over would make Wait block for good.
  for (int i = 0; i < 1200 && p->Running(); ++i) std::this_thread::sleep_for(50ms);
  if (p->Running()) {
    ADD_FAILURE() << "the worker did not end";
    p->Pause();
  }
  p->Wait();
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(stages[k]);
    Item it = Find(k == 0 ? "C0001.MOV" : "C0002.MOV");
    EXPECT_EQ(it.Stage, StageKind::kFailed);
    // The unknown word moves to ResumeStage unchanged, so the record still tells what the queue
    // file said.
    EXPECT_EQ(it.ResumeStage, Stage::FromWord(stages[k]));
    // One attempt, not three, since trying again cannot make the stage known.
    EXPECT_EQ(it.Attempts, 1);
    EXPECT_EQ(it.Error, "this clip's record names a stage Ostrel does not know (" + Quote(stages[k]) +
                            ") — the queue file may be damaged or come from a newer Ostrel; remove the clip "
                            "and add it again");
  }
  EXPECT_EQ(Find("C0003.MOV").Stage, StageKind::kDone);
  // Loads the file afresh to show that the unknown word survives saving and reading, not just the
  // item in memory.
  EXPECT_EQ(LoadQueue(data)->Snapshot()[1].ResumeStage, Stage::FromWord("transcoded"))
      << "kept in the queue file";
}

TEST_F(PipelineTest, ServiceFailuresAreTheClientsErrorsAndRetried) {
  AddClips({"C0001.MOV"});
  const struct {
    const char* name;
    json rule;  // answers all three attempts
    std::string error;
  } cases[] = {
      {"a reply that is not JSON",
       {{"path", "/api/prod_media.php"},
        {"action", "create_upload"},
        {"status", 200},
        {"body", "<html>oops"}},
       "Vornak sent an unexpected reply: "},
      {"a reply that is not an object",
       {{"path", "/api/prod_media.php"},
        {"action", "create_upload"},
        {"status", 200},
        {"body", json::array()}},
       "Vornak sent an unexpected reply to the upload reservation"},
      {"a refusal in the envelope",
       {{"path", "/api/prod_media.php"},
        {"action", "create_upload"},
        {"status", 413},
        {"body", {{"ok", false}, {"error", "this file is larger than the production allows"}}}},
       "this file is larger than the production allows"},
      {"details refused by a server error",
       {{"path", "/api/prod_rough_cut.php"}, {"action", "source_meta"}, {"status", 500}},
       "Vornak had a problem (HTTP 500). Try again shortly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json rule = c.rule;
    // Three answers use up one run's attempts exactly; the next case then starts with no rule left
    // over.
    rule["count"] = 3;
    ASSERT_TRUE(svc->Faults({{"fail", rule}}));
    Run();
    Item it = Find("C0001.MOV");
    EXPECT_EQ(it.Stage, StageKind::kFailed);
    EXPECT_EQ(it.Attempts, 3);
    // Compared by its start, because the reply that is not JSON adds a further explanation after
    // the colon.
    EXPECT_TRUE(it.Error.starts_with(c.error)) << it.Error;
    // Puts the clip back at the stage that failed, so the next case begins there. This is why the
    // order of the cases matters: the one about the details needs a reservation that succeeds
    // first.
    q->Retry(it.ID);
  }
  Run();
  EXPECT_EQ(Find("C0001.MOV").Stage, StageKind::kDone) << "each retry resumed where the clip stopped";
  auto statuses = log.Of("C0001.MOV");
  // The log drops only neighbouring repeats, so a second probe after the other statuses would
  // count as 2.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Reading"), 1) << "probed and encoded once";
  // Three cases refuse the reservation three times each, 3 × 3 = 9. The fourth case reserves once,
  // and its later attempts and the final run repeat the details alone: 9 + 1 = 10.
  EXPECT_EQ(Calls("/api/prod_media.php", "create_upload").size(), 10u)
      << "nine refused, one kept through the details";
}

TEST_F(PipelineTest, AFailedAnalysisIsAWarningNotAnError) {
  // A queue file whose clip was proxied by an earlier run, but whose proxy is not media.
  AddClips({"C0001.MOV"});
  const fs::path proxy = data / "odd.mp4";
  std::ofstream(proxy) << std::string(3000, 'x');
  // Starts the clip after the stage that reads the camera file, so what that stage would have
  // found is filled in by hand. The size matches the 3000 bytes written above.
  q->Update([&](QueueData& d) {
    d.Items[0]->Stage = StageKind::kProxied;
    d.Items[0]->ProxyPath = proxy.string();
    d.Items[0]->ProxySize = 3000;
    MediaInfo info;
    info.Duration = 1;
    info.Width = 160;
    info.Height = 120;
    info.HasVideo = true;
    d.Items[0]->Info = info;
  });
  Run();
  Item it = Find("C0001.MOV");
  EXPECT_EQ(it.Stage, StageKind::kDone) << it.Error;
  EXPECT_TRUE(
      it.Warning.starts_with("Uploaded without shot and sound marks: could not measure shots and sound"))
      << it.Warning;
  EXPECT_TRUE(it.Sound.empty());
  EXPECT_TRUE(it.Shots.empty());
}

// Pausing, starting and the worker's life, without the service's help.
class WorkerTest : public ::testing::Test {
 protected:
  // The tokens are placeholders, but they must be present, since Start does nothing without them.
  // The clip lies in a folder that is not created, so it fails before the service would be called.
  void SetUp() override {
    Tokens t;
    t.Access = "a";
    t.Refresh = "r";
    client = NewClient("http://127.0.0.1:9", t);
    q = LoadQueue(tmp.path());
    q->Update([&](QueueData& d) {
      auto item = std::make_shared<Item>();
      item->ID = "abc";
      item->Path = (tmp / "gone" / "C0001.MOV").string();
      d.Items.push_back(item);
    });
  }
  TempDir tmp{"worker"};
  std::unique_ptr<Client> client;
  std::unique_ptr<Queue> q;
};

TEST_F(WorkerTest, PausingDuringARetryWaitEndsTheWorkerAndKeepsTheStatus) {
  ProcessorOptions o;
  // After the first error the worker waits 1 × 60 s, which gives the pause below a long wait to
  // interrupt.
  o.retry_unit = 60s;
  Processor p(*client, testclips::TestTools(), tmp.path(), o);
  // A plain int is enough: the callback changes it on the worker's task and the test reads it
  // after Wait.
  int changes = 0;
  p.Attach(*q, [&] { ++changes; });
  p.Start();
  for (int i = 0; i < 500 && q->Snapshot()[0].Attempts == 0; ++i) std::this_thread::sleep_for(10ms);
  auto t0 = std::chrono::steady_clock::now();
  p.Pause();
  p.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_FALSE(p.Running());
  // A pause between attempts leaves the retry text in place, whereas a pause inside a stage shows
  // "Paused".
  EXPECT_EQ(q->Snapshot()[0].Status.Label(), "Retrying (1)…");
  EXPECT_GE(changes, 3) << "start, the error, the stop";
}

TEST_F(WorkerTest, StartNeedsTokensAndImportsRunWhenNoClipIsLeft) {
  q->Update([](QueueData& d) { d.Items.clear(); });
  ProcessorOptions o;
  o.imports_poll = 1ms;
  Processor p(*client, testclips::TestTools(), tmp.path(), o);
  p.Attach(*q, {});
  int runs = 0, asked = 0;
  auto run = [&](const Context&) {
    ++runs;
    return Status{};
  };
  // Passes one and two are each followed by a yes (asked 1 and 2), the third by a no (3). The
  // worker then asks once more before it clears its running flag (4), which gives 3 runs and 4
  // questions.
  p.SetImports({.run = run, .waiting = [&] { return ++asked < 3; }});
  p.Start();
  p.Wait();
  EXPECT_EQ(runs, 3) << "run again while an import waits for its clips";
  EXPECT_EQ(asked, 4) << "and once more as the worker ends";

  // An import confirmed after the last pass looked, while the worker was ending: the worker
  // takes it instead of leaving it until the next start.
  runs = asked = 0;
  // The first pass gets a no (asked 1), but the question at the worker's end gets a yes (2), so
  // the loop goes on with a second pass. The hooks are replaced after Wait, when no worker reads
  // them.
  p.SetImports({.run = run, .waiting = [&] { return ++asked == 2; }});
  p.Start();
  p.Wait();
  EXPECT_EQ(runs, 2);

  client->SetTokens(std::nullopt);
  p.Start();
  EXPECT_FALSE(p.Running());
  EXPECT_EQ(runs, 2);
}

TEST_F(WorkerTest, ProxyPathsAndWhichProxiesStay) {
  Processor p(*client, testclips::TestTools(), tmp.path());
  p.Attach(*q, {});
  // Builds an item that is not in the queue; proxyPath compares it with the queued ones by id and
  // by their proxy paths.
  auto item = [](std::string id, std::string path, std::string card, std::string proxy = "") {
    Item i;
    i.ID = std::move(id);
    i.Path = std::move(path);
    i.CardLabel = std::move(card);
    i.Production = "The Long Shore";
    i.ProxyPath = std::move(proxy);
    return i;
  };
  Item fresh = item("new", "/cards/A/C0001.MP4", "A001");
  EXPECT_EQ(p.proxyPath(fresh), (tmp / "proxies" / "new.mp4").string()) << "no proxy folder: the data folder";

  q->Update([](QueueData& d) { d.Settings.ProxyDir = "/p"; });
  EXPECT_EQ(p.proxyPath(fresh), "/p/The Long Shore/A001/C0001.mp4");
  EXPECT_EQ(p.proxyPath(item("x", "/cards/B/C0001.MP4", "B002")), "/p/The Long Shore/B002/C0001.mp4");
  // A clip without a card label goes into a folder named "Rough cut".
  EXPECT_EQ(p.proxyPath(item("x", "/cards/C0009.MP4", "")), "/p/The Long Shore/Rough cut/C0009.mp4");
  q->Update([&](QueueData& d) {
    d.Items.push_back(
        std::make_shared<Item>(item("one", "/x/C0001.MP4", "A001", "/p/The Long Shore/A001/c0001.MP4")));
    d.Items.push_back(
        std::make_shared<Item>(item("two", "/y/C0001.MP4", "A001", "/p/The Long Shore/A001/C0001_2.mp4")));
  });
  // c0001.MP4 takes the plain name despite its case and C0001_2.mp4 takes the second, so the count
  // goes on to 3.
  EXPECT_EQ(p.proxyPath(fresh), "/p/The Long Shore/A001/C0001_3.mp4") << "taken names, compared without case";
  EXPECT_EQ(p.proxyPath(item("one", "/x/C0001.MP4", "A001")), "/p/The Long Shore/A001/C0001.mp4")
      << "a clip's own proxy does not count";
  q->Update([&](QueueData& d) {
    d.Items.push_back(
        std::make_shared<Item>(item("three", "/z/ÉTÉ.MOV", "A001", "/p/The Long Shore/A001/été.mp4")));
  });
  // Folding case for plain ASCII letters alone would take ÉTÉ and été for different names and hand
  // out the same file on a disk that ignores case.
  EXPECT_EQ(p.proxyPath(item("four", "/w/ÉTÉ.MOV", "A001")), "/p/The Long Shore/A001/ÉTÉ_2.mp4")
      << "accented names compared without case too";

  // The path is resolved before it is compared, so "/p/../p/x.mp4" counts as inside /p. Whole
  // folder names are compared: "/px" merely begins with the same characters and is outside.
  const struct {
    const char* path;
    bool keeps;
  } cases[] = {
      {"/p/The Long Shore/A001/C0001.mp4", true},
      {"/p/../p/x.mp4", true},
      {"/px/x.mp4", false},
      {"/elsewhere/x.mp4", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.keepsProxy(c.path), c.keeps) << c.path;
  // With no proxy folder chosen no path lies inside it, so the KeepProxy setting alone decides.
  q->Update([](QueueData& d) { d.Settings.ProxyDir = ""; });
  EXPECT_FALSE(p.keepsProxy("/p/x.mp4"));
}

}  // namespace
}  // namespace vornak
