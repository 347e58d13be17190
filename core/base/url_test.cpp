/*
 * Checks parsing, escaping and resolving of URLs against literal results, refused input included.
 */
#include "core/base/url.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(URL, Parse) {
  auto u = ParseURL("HTTPS://User:pw@Vornak.App:8443/a/b?x=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->has_userinfo);
  EXPECT_EQ(u->host, "vornak.app");
  EXPECT_EQ(u->HostPort(), "vornak.app:8443");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1");
  auto f = ParseURL("file:///home/u/My%20Clip.mov");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->scheme, "file");
  EXPECT_EQ(f->path, "/home/u/My%20Clip.mov");
  auto m = ParseURL("mailto:help@vornak.app");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->scheme, "mailto");
  EXPECT_FALSE(ParseURL("not a url"));
  // A path alone has no scheme, and ParseURL takes absolute URLs only; relative references are the
  // business of ResolveURL.
  EXPECT_FALSE(ParseURL("/relative/path"));
  EXPECT_FALSE(ParseURL("https://a b/"));
}

TEST(URL, QueryAndDecode) {
  // Passed as b, a but written as a, b, because the map sorts its keys. The "&" inside a value
  // turns into "%26", so it cannot end the pair.
  EXPECT_EQ(EncodeQuery({{"b", "x y"}, {"a", "1&2"}}), "a=1%262&b=x+y");
  EXPECT_EQ(PercentDecode("My%20Clip+1.mov").value(), "My Clip+1.mov");
  EXPECT_EQ(PercentDecode("a+b", true).value(), "a b");
  EXPECT_FALSE(PercentDecode("100%"));
  EXPECT_FALSE(PercentDecode("%zz"));
  const std::string path = "/cards/Day 1 #2 100%/été?.mov";
  EXPECT_EQ(PathEscape(path), "/cards/Day%201%20%232%20100%25/%C3%A9t%C3%A9%3F.mov");
  // Decoding with the default, where "+" stays "+", undoes PathEscape exactly.
  EXPECT_EQ(PercentDecode(PathEscape(path)).value(), path);
}

TEST(URL, Resolve) {
  // The base's trailing slash decides the result: "abc" goes inside "/files/", but it replaces the
  // last segment of "/files" and gives "/abc".
  const struct {
    const char* name;
    const char* base;
    const char* ref;
    std::optional<std::string> want;
  } cases[] = {
      {"absolute path", "http://127.0.0.1:8080/uploads", "/uploads/abc", "http://127.0.0.1:8080/uploads/abc"},
      {"relative path", "https://v.app/files/", "abc", "https://v.app/files/abc"},
      {"relative beside", "https://v.app/files", "abc", "https://v.app/abc"},
      {"absolute URL", "https://v.app/files", "https://cdn.v.app/x?y=1", "https://cdn.v.app/x?y=1"},
      {"dot segments", "https://v.app/a/b/c", "../d", "https://v.app/a/d"},
      {"bad base", "not a url", "/x", std::nullopt},
      {"space in reference", "https://v.app/", "a b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveURL(c.base, c.ref), c.want);
  }
}

}  // namespace
}  // namespace vornak
