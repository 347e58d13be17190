/*
 * Checks the record decoders on small JSON texts: that choices keep their written order, which
 * shapes count as empty, and which exact messages wrong types give. The messages are compared word
 * for word, so rewording one in the decoders or in RecordReader breaks these tests.
 */
#include "core/api/records.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(Choices, KeepTheOrderOfTheText) {
  // The keys are deliberately out of alphabetical order: a json type that sorts its members would
  // give a, b, c and fail the comparison.
  auto j = ParseJSON(R"({"b": "Bee", "a": "Ay", "c": "Sea"})");
  ASSERT_TRUE(j);
  auto c = ChoicesFromJSON(*j);
  ASSERT_TRUE(c) << c.error().Message();
  std::vector<Choice> want{{"b", "Bee"}, {"a", "Ay"}, {"c", "Sea"}};
  EXPECT_EQ(c->List, want);
  EXPECT_EQ(c->Label("a"), "Ay");
  // An unknown key comes back as its own label.
  EXPECT_EQ(c->Label("zz"), "zz");
}

TEST(Choices, EmptyAndWrongShapes) {
  const struct {
    const char* text;
    const char* error;  // "" for an empty list
  } cases[] = {
      {"null", ""},
      {" [ ] ", ""},
      {"{}", ""},
      {"[\"a\"]", "expected an object of choices"},
      {"\"a\"", "expected an object of choices"},
      {R"({"a": 1})", "choice \"a\" should be a text"},
  };
  for (const auto& c : cases) {
    // Names the failing case's text in the test output.
    SCOPED_TRACE(c.text);
    auto j = ParseJSON(c.text);
    ASSERT_TRUE(j);
    auto got = ChoicesFromJSON(*j);
    if (*c.error == '\0') {
      ASSERT_TRUE(got);
      EXPECT_TRUE(got->List.empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(Records, WrongTypesAreErrorsMissingMembersAreZero) {
  auto ok = ProductionListFromJSON(*ParseJSON(
      R"({"ok":true,"productions":[{"id":7,"title":"T","role":"owner","max_file_bytes":9000000000}],"pricing_url":null})"));
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_EQ(ok->productions.size(), 1u);
  EXPECT_EQ(ok->productions[0].max_file_bytes, 9000000000);
  EXPECT_EQ(ok->productions[0].max_upload_seconds, 0);
  EXPECT_FALSE(ok->upgrade_required);

  // An id in quotes is not converted, and the strict decoder passes the entry's error on.
  auto bad = ProductionListFromJSON(*ParseJSON(R"({"productions":[{"id":"7"}]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "production.id should be a whole number");
  // A single folder object is not accepted in place of a list.
  EXPECT_FALSE(FoldersFromJSON(*ParseJSON(R"({"id":1})")));
  auto folders = FoldersFromJSON(
      *ParseJSON(R"([{"id":1,"name":"Dailies","parent_id":0},{"id":2,"name":"Day 1","parent_id":1}])"));
  ASSERT_TRUE(folders);
  EXPECT_EQ((*folders)[1], (Folder{2, "Day 1", 1}));
}

}  // namespace
}  // namespace vornak
