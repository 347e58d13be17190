/*
 * Checks JsonWriter's text against DumpJSON's for the same values, with a fresh writer for each
 * output because Done is called on the moved writer. Single strings and numbers are compared
 * first, then one nested document built both as a json tree and through chained calls. The last
 * test parses the writer's output back, so it checks the meaning of repaired text and not its
 * bytes.
 */
#include "core/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vornak {
namespace {

// The writer must give exactly DumpJSON's text, bad bytes included.
TEST(JsonWriter, StringsAsDumpJSONWritesThem) {
  const struct {
    const char* name;
    // A std::string so that a case can hold a NUL: the explicit length 7 counts n, u, l, NUL, x,
    // 0x01 and 0x1f, where a plain literal would end after "nul".
    std::string in;
  } cases[] = {
      {"empty", ""},
      {"plain", "C0001.MP4"},
      {"quotes and backslashes", R"(say "hi" \ C:\cards\A001)"},
      {"short escapes", "a\bb\fc\nd\re\tf"},
      {"other control bytes", std::string("nul\0x\x01\x1f", 7)},
      {"delete stays", "a\x7f"},
      {"slash stays", "a/b</script>"},
      {"two, three and four byte text", "Zoë · 3840×2160 → 東京 🎬"},
      {"line and paragraph separators", "a\u2028b\u2029c"},
      {"largest code point", "\xf4\x8f\xbf\xbf"},
      {"stray continuation byte", "a\x80z"},
      {"latin-1 byte", "caf\xe9"},
      {"overlong slash", "\xc0\xaf"},
      {"surrogate half", "\xed\xa0\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"cut short at the end", "ab\xe6\x9d"},
      {"cut short before ASCII",
       "\xe6\x9d"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonWriter w;
    w.String(c.in);
    EXPECT_EQ(std::move(w).Done(), *DumpJSON(json(c.in)));
  }
}

TEST(JsonWriter, NumbersAsJsonNumberWritesThem) {
  // NaN and infinity have no JSON number form, so the expected text is whatever JsonNumber makes
  // of them; 5e-324 is the smallest positive double.
  const double cases[] = {0,
                          1,
                          -1,
                          0.4,
                          0.6,
                          1.0 / 3,
                          0.1 + 0.2,
                          1e-5,
                          0.0001,
                          123456789.25,
                          1e15,
                          1e16,
                          -2.5,
                          1e300,
                          5e-324,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
  for (double v : cases) {
    SCOPED_TRACE(v);
    JsonWriter w;
    w.Number(v);
    EXPECT_EQ(std::move(w).Done(), *DumpJSON(JsonNumber(v)));
  }
  JsonWriter w;
  // Both limits need all 64 bits: passed through a double, INT64_MAX would come out as
  // 9223372036854775808.
  w.BeginArray().Int(INT64_MIN).Int(INT64_MAX).Int(0).EndArray();
  EXPECT_EQ(std::move(w).Done(), "[-9223372036854775808,9223372036854775807,0]");
}

TEST(JsonWriter, NestedDocumentMatchesTheTree) {
  // The keys are not in alphabetical order, so the texts agree only if the dump keeps the order in
  // which they were added.
  json tree = json::object();
  tree["version"] = "3.0.0";
  tree["empty_object"] = json::object();
  tree["empty_array"] = json::array();
  tree["items"] =
      json::array({json{{"id", "a"}, {"ok", true}, {"n", nullptr}}, json{{"id", "b"}, {"ok", false}}});
  tree["pairs"] = json::array({json::array({"daily", "Dailies"}), json::array({"take", "Takes"})});
  tree["part"] = json{{"x", 1}, {"y", json::array({1, 2})}};
  tree["last"] = 0.25;

  JsonWriter w;
  w.BeginObject();
  w.Key("version").String("3.0.0");
  w.Key("empty_object").BeginObject().EndObject();
  w.Key("empty_array").BeginArray().EndArray();
  w.Key("items").BeginArray();
  w.BeginObject().Key("id").String("a").Key("ok").Bool(true).Key("n").Null().EndObject();
  w.BeginObject().Key("id").String("b").Key("ok").Bool(false).EndObject();
  w.EndArray();
  w.Key("pairs").BeginArray();
  w.BeginArray().String("daily").String("Dailies").EndArray();
  w.BeginArray().String("take").String("Takes").EndArray();
  w.EndArray();
  // A ready tree placed among streamed members; the key after it shows that the comma is still
  // right.
  w.Key("part").Value(json{{"x", 1}, {"y", json::array({1, 2})}});
  w.Key("last").Number(0.25);
  w.EndObject();
  EXPECT_EQ(std::move(w).Done(), *DumpJSON(tree));
}

TEST(JsonWriter, BadTextAnywhereBecomesReplacementCharacters) {
  JsonWriter w;
  w.BeginObject().Key("\xff").Int(1).Key("v");
  // Each bad byte gives one U+FFFD: 0xe9 becomes one, the cut-off pair 0xe6 0x9d becomes two.
  w.BeginArray().String("caf\xe9 \xe6\x9d").Value(json(std::string("\xc3"))).EndArray().EndObject();
  auto back = ParseJSON(std::move(w).Done());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, json({{"\uFFFD", 1}, {"v", json::array({"caf\uFFFD \uFFFD\uFFFD", "\uFFFD"})}}));
}

}  // namespace
}  // namespace vornak
