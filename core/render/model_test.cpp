/*
 * Covers both directions of the model's JSON and the preset table. The reading tests go from a
 * complete record through one with wrong types to the words for types and kinds, all by way of
 * RenderModel::FromJSON. ASSERT guards a result before it is dereferenced or indexed, since EXPECT
 * would carry on into an empty one.
 */
#include "core/render/model.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(RenderModel, ReadsTheServiceRecord) {
  auto j = ParseJSON(R"({
    "format": "vornak-render-1", "project_id": 12, "revision": 3, "title": "Day one", "production": "Ferry",
    "production_id": 4, "seq": {"rate": [30000, 1001], "width": 1920, "height": 1080},
    "tracks": [{"id": "V1", "muted": false, "hidden": true}, {"id": "A1", "muted": true, "hidden": false}],
    "items": [
      {"type": "video", "track": "V1", "start": 1.5, "in": 0.25, "out": 2, "version_id": 9, "sound": true,
       "volume": -6, "enabled": false, "grade": {"exp": 0.5, "con": 0.1, "sat": 1.2, "temp": -0.3, "tint": 0.2,
       "lut": "look.cube"}, "tin": {"type": "dissolve", "dur": 0.5}, "tout": {"type": "dip_black", "dur": 1}},
      {"type": "title", "track": "V2", "start": 0, "in": 0, "out": 3, "text": "Ferry\nDay one", "style": "top"}
    ],
    "assets": [{"version_id": 9, "kind": "video", "name": "A001C003", "title": "Boarding", "card": "A001",
      "source_id": "abc", "original_filename": "A001C003.MOV", "original_path": "D:\\A001\\A001C003.MOV",
      "original_size": 5000000000, "proxy_file": "A001C003_proxy.mp4", "duration": 12.5, "rate": [25, 1],
      "width": 3840, "height": 2160, "channels": 2}]
  })");
  ASSERT_TRUE(j);
  auto m = RenderModel::FromJSON(*j);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Title, "Day one");
  EXPECT_EQ(m->ProductionID, 4);
  EXPECT_EQ(m->RateNum, 30000);
  EXPECT_EQ(m->RateDen, 1001);
  EXPECT_EQ(m->Width, 1920);
  ASSERT_EQ(m->Tracks.size(), 2u);
  // V1 is only hidden and A1 only muted, so swapped flags would fail.
  EXPECT_TRUE(m->Tracks[0].Hidden);
  EXPECT_TRUE(m->Tracks[1].Muted);
  ASSERT_EQ(m->Items.size(), 2u);
  const RenderItem& v = m->Items[0];
  // Start, in and out all differ, so a mix-up between them shows.
  EXPECT_EQ(v.Start, 1.5);
  EXPECT_EQ(v.In, 0.25);
  EXPECT_EQ(v.Out, 2);
  EXPECT_EQ(v.VersionID, 9);
  EXPECT_TRUE(v.Sound);
  EXPECT_EQ(v.Volume, -6);
  // The record says false where the default is true, which proves that the key is read.
  EXPECT_FALSE(v.Enabled);
  ASSERT_TRUE(v.Grade);
  EXPECT_EQ(v.Grade->Sat, 1.2);
  EXPECT_EQ(v.Grade->Lut, "look.cube");
  ASSERT_TRUE(v.Tin && v.Tout);
  EXPECT_EQ(v.Type, RenderItemType::kVideo);
  EXPECT_EQ(v.Tin->Type, "dissolve");
  EXPECT_EQ(v.Tout->Dur, 1);
  EXPECT_EQ(m->Items[1].Type, RenderItemType::kTitle);
  EXPECT_EQ(m->Items[1].Text, "Ferry\nDay one");
  // No "grade" key has to give no grade at all, not a neutral one.
  EXPECT_FALSE(m->Items[1].Grade);
  ASSERT_EQ(m->Assets.size(), 1u);
  EXPECT_EQ(m->Assets[0].Kind, RenderAssetKind::kVideo);
  // Too large for 32 bits, so a narrower read on the way would show.
  EXPECT_EQ(m->Assets[0].OriginalSize, 5000000000);
  EXPECT_EQ(m->Assets[0].OriginalPath, "D:\\A001\\A001C003.MOV");
  EXPECT_EQ(m->Assets[0].ProxyFile, "A001C003_proxy.mp4");
}

TEST(RenderModel, WrongTypesKeepZeroValues) {
  // Each part is wrong in its own way: a rate as text, a number among the items, an object where
  // the track list belongs, and a rate with one element.
  auto j = ParseJSON(R"({"seq": {"rate": "25"}, "items": [{"start": "1", "enabled": "no", "grade": 3}, 7],
                         "tracks": {"id": "V1"}, "assets": [{"rate": [25]}]})");
  ASSERT_TRUE(j);
  auto m = RenderModel::FromJSON(*j);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->RateNum, 0);
  // The 7 is dropped, and the item with bad fields stays.
  ASSERT_EQ(m->Items.size(), 1u);
  // Text is not converted: "1" leaves the start at 0.
  EXPECT_EQ(m->Items[0].Start, 0);
  // "no" is a string, not a boolean, so the default of true holds.
  EXPECT_TRUE(m->Items[0].Enabled);
  EXPECT_FALSE(m->Items[0].Grade);
  EXPECT_TRUE(m->Tracks.empty());
  // [25] is not taken as 25/1; a rate needs both numbers.
  EXPECT_EQ(m->Assets[0].RateNum, 0);
  EXPECT_FALSE(RenderModel::FromJSON(json::array()));
}

// Item types and asset kinds are read once with the model; only the exact lower-case words
// name a kind, anything else is "other".
TEST(RenderModel, KindsReadFromTheirWords) {
  // Each word is tried as an item type and as an asset kind, because the two sets differ: "still"
  // is only a type and "image" only a kind.
  const struct {
    const char* word;
    RenderItemType type;
    RenderAssetKind kind;
  } cases[] = {
      {"video", RenderItemType::kVideo, RenderAssetKind::kVideo},
      {"audio", RenderItemType::kAudio, RenderAssetKind::kOther},
      {"still", RenderItemType::kStill, RenderAssetKind::kOther},
      {"title", RenderItemType::kTitle, RenderAssetKind::kOther},
      {"image", RenderItemType::kOther, RenderAssetKind::kImage},
      {"Video", RenderItemType::kOther, RenderAssetKind::kOther},
      {"", RenderItemType::kOther, RenderAssetKind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The inner braces make a pair, an object holding it and an array holding that object, so each
    // list has one element.
    json j = {{"items", {{{"type", c.word}}}}, {"assets", {{{"kind", c.word}}}}};
    auto m = RenderModel::FromJSON(j);
    ASSERT_TRUE(m);
    // at() throws on an empty list, where [] would be undefined.
    EXPECT_EQ(m->Items.at(0).Type, c.type);
    EXPECT_EQ(m->Assets.at(0).Kind, c.kind);
  }
}

TEST(RenderReport, KeysInOrder) {
  // Filled by position, so reordering the fields of RenderReport changes what this test builds.
  RenderReport r{"/films/cut.mp4",
                 12.5,
                 1920,
                 1080,
                 {"A001C003"},
                 {"A001C003 ends early; the clip was shortened by 0.40s"}};
  auto text = DumpJSON(r.ToJSON());
  ASSERT_TRUE(text);
  // Comparing the whole text checks key order and spacing as well as the values.
  EXPECT_EQ(
      *text,
      R"({"out_path":"/films/cut.mp4","duration":12.5,"width":1920,"height":1080,"from_proxies":["A001C003"],)"
      R"("warnings":["A001C003 ends early; the clip was shortened by 0.40s"]})");
}

TEST(RenderPresets, Table) {
  // Adding or removing a preset means changing this count too.
  ASSERT_EQ(RenderPresets().size(), 5u);
  auto p = FindRenderPreset("prores_hq");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Label, "ProRes 422 HQ (.mov) · sequence size");
  EXPECT_EQ(p->Ext, ".mov");
  EXPECT_EQ(p->Height, 0);
  EXPECT_FALSE(FindRenderPreset("wav")->Video);
  EXPECT_EQ(FindRenderPreset("mp4_2160")->Height, 2160);
  // "mp4" starts three of the ids, but only a whole id matches.
  EXPECT_FALSE(FindRenderPreset("mp4"));
}

}  // namespace
}  // namespace vornak
