/*
 * Feeds inline documents to decodeXML and checks what comes back: the tree through xnode, the text
 * of a refusal, or the nesting depth. Tests of accepted input read values from the root, so one
 * check covers both the normalizing step and the pugixml parse after it. The refusal tests compare
 * complete messages, which makes wording and line numbers part of what callers may rely on. The
 * entity table is also checked directly, without a document.
 */
#include "core/timeline/xnode.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/timeline/xml_entities.h"

namespace vornak::timeline {
namespace {

// The check does not stop the test: after a failed decode the caller gets an empty XDoc, whose
// root() is an empty xnode that reads as "" everywhere. The test then reports wrong values instead
// of dereferencing an error. Keep the returned XDoc in a variable, because names and attribute
// values are views into its buffer.
XDoc decode(std::string_view text) {
  auto d = decodeXML(text);
  EXPECT_TRUE(d.has_value()) << ErrorText(d);
  return d ? *d : XDoc();
}

TEST(DecodeXML, TreeOperations) {
  XDoc d = decode(
      "<fcpxml:root xmlns:fcpxml='urn:x' fcpxml:ref=\"r1\" ref=\"second\" empty=\"\">\n"
      "  <b><c> inner text </c></b>\n"
      "  <b id=\"2\">x<skip/>y</b>\n"
      "  <fcpxml:d/>\n"
      "</fcpxml:root>");
  xnode root = d.root();
  EXPECT_EQ(root.name(), "root");
  EXPECT_EQ(root.attr("ref"), "r1");  // the first with that local name
  EXPECT_EQ(root.attr("empty"), "");
  EXPECT_EQ(root.attr("missing"), "");
  EXPECT_EQ(root.text({"b", "c"}), "inner text");
  // The first step finds a "b" and the second finds nothing, so text() gives up with "" and does
  // not fall back to the text of "b".
  EXPECT_EQ(root.text({"b", "missing"}), "");
  EXPECT_EQ(root.child("d").name(), "d");
  EXPECT_FALSE(root.child("missing"));
  // A child that was not found is an empty handle that can still be read, so lookups can be
  // chained without testing each step.
  EXPECT_EQ(root.child("missing").attr("x"), "");
  std::vector<std::string_view> names;
  for (xnode c : root.children()) names.push_back(c.name());
  // The line breaks and indentation between the elements do not show up here, because the iterator
  // passes over nodes that are not elements.
  EXPECT_EQ(names, (std::vector<std::string_view>{"b", "b", "d"}));
  // Character data directly inside, around child elements, concatenated.
  xnode second = *++root.children().begin();
  EXPECT_EQ(second.text(), "xy");

  // walk is pre-order and does not enter where the visitor answers false.
  std::vector<std::string_view> seen;
  root.walk([&](xnode n) {
    seen.push_back(n.name());
    // The second "b" is recorded before the visitor answers false, so it appears in the list while
    // its child "skip" does not. The walk then goes on with the sibling "d".
    return n.attr("id") != "2";
  });
  EXPECT_EQ(seen, (std::vector<std::string_view>{"root", "b", "c", "b", "d"}));
}

TEST(DecodeXML, Leniency) {
  struct Case {
    const char* name;
    const char* doc;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They join
    // several readings with "|" to let one string comparison cover them all.
    std::string (*read)(xnode root);
    std::string want;
  };
  const Case cases[] = {
      {"a mismatched end tag closes the inner element first", "<a><b><c>x</b><d>y</d></a>",
       [](xnode r) {
         // "</b>" closes "c" and then "b", so "d" becomes a child of "a". The empty last part
         // shows that "d" did not end up inside "b".
         return r.text({"b", "c"}) + "|" + r.text({"d"}) + "|" + std::string(r.child("b").child("d").name());
       },
       "x|y|"},
      {"an end tag naming no open element closes them all", "<a><b>x</q><c/>",
       [](xnode r) { return r.text({"b"}) + "|" + std::string(r.child("c").name()); }, "x|"},
      {"unquoted and bare attributes", "<a x=1 y='2' flag z=v/>",
       [](xnode r) {
         return std::string(r.attr("x")) + std::string(r.attr("y")) + "|" + std::string(r.attr("flag")) +
                "|" + std::string(r.attr("z"));
       },
       "12|flag|v"},
      {"double quotes inside single quotes", "<a t='say \"hi\" &amp; go'/>",
       [](xnode r) { return std::string(r.attr("t")); }, "say \"hi\" & go"},
      {"XML, HTML and numeric entities", "<a n=\"caf&eacute;&nbsp;&lt;&quot;\">&#233;&#x41;&Omega;&euro;</a>",
       [](xnode r) { return std::string(r.attr("n")) + "|" + r.text(); },
       "caf\xc3\xa9\xc2\xa0<\"|\xc3\xa9"
       "A\xce\xa9\xe2\x82\xac"},
      {"unknown and malformed entities stay as text", "<a>&unknown; &#0; &#xD800; &#; a & b &amp</a>",
       [](xnode r) { return r.text(); }, "&unknown; &#0; &#xD800; &#; a & b &amp"},
      {"CDATA is text", "<a>x<![CDATA[<&y>]]>z</a>", [](xnode r) { return r.text(); }, "x<&y>z"},
      {"comments and instructions are dropped", "<a>x<!-- <b/> -->y<?pi z?></a>",
       [](xnode r) { return r.text() + "|" + std::string(r.child("b").name()); }, "xy|"},
      {"byte-order mark, declaration and DOCTYPE with a subset",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding='utf-8'?>\n<!DOCTYPE a [ <!ENTITY e \"<x>\"> "
       "]>\n<a>ok</a>",
       [](xnode r) { return r.text(); }, "ok"},
      {"what follows the root is not read", "<a>ok</a>garbage <<< \xff", [](xnode r) { return r.text(); },
       "ok"},
      {"text before the root is ignored", "junk\n<a>ok</a>", [](xnode r) { return r.text(); }, "ok"},
      {"a lone < in an attribute", "<a t=\"1<2\"/>", [](xnode r) { return std::string(r.attr("t")); }, "1<2"},
      {"prefixed end tags are matched by their full name", "<x:a><y:b>t</z:b><c/></x:a>",
       [](xnode r) {
         // "</z:b>" does not match the open "y:b" although the local parts agree, so it closes
         // "y:b" and "x:a" together. The root is then finished, "<c/>" is not read, and the middle
         // part stays empty.
         return r.text({"b"}) + "|" + std::string(r.child("c").name()) + "|" + std::string(r.name());
       },
       "t||a"},
      {"prefixed attributes", "<x:a y:flag q:1v=\"2\" :z=\"3\"/>",
       [](xnode r) {
         // A bare "y:flag" loses its prefix in the value as well as in the name. "q:1v" stays
         // whole because "1" cannot start a name, and ":z" because nothing stands before its
         // colon.
         return std::string(r.attr("flag")) + "|" + std::string(r.attr("q:1v")) + "|" +
                std::string(r.attr(":z"));
       },
       "flag|2|3"},
      {"CRLF line ends", "<a>x\r\ny</a>", [](xnode r) { return r.text(); }, "x\ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decodeXML(c.doc);
    // Stops the whole test at the first document that is refused, since the next line dereferences
    // d.
    ASSERT_TRUE(d.has_value()) << ErrorText(d);
    EXPECT_EQ(c.read(d->root()), c.want);
  }
}

TEST(DecodeXML, Refusals) {
  const struct {
    const char* name;
    // doc is a std::string so that a case can contain a NUL byte. That case passes the length 8
    // explicitly (3 + 1 + 4 bytes), as a C string would end at the NUL.
    std::string doc, want;
  } cases[] = {
      {"empty", "", "XML syntax error on line 1: no root element"},
      {"only a declaration", "<?xml version=\"1.0\"?>\n", "XML syntax error on line 2: no root element"},
      {"root never closed", "<a>\n<b></b>\n", "XML syntax error on line 3: unexpected end of file"},
      {"cut inside a tag", "<a><b x=\"1", "XML syntax error on line 1: unexpected end of file"},
      {"cut inside a comment", "<a><!-- x", "XML syntax error on line 1: unexpected end of file"},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "XML syntax error on line 1: encoding \"ISO-8859-1\" declared; only UTF-8 can be read"},
      {"not UTF-8", "<a>\n\xe9</a>", "XML syntax error on line 2: invalid UTF-8"},
      {"a control character", "<a>\x01</a>", "XML syntax error on line 1: illegal character code U+0001"},
      {"a NUL byte", std::string("<a>\0</a>", 8),
       "XML syntax error on line 1: illegal character code U+0000"},
      {"a non-character", "<a>\xef\xbf\xbf</a>", "XML syntax error on line 1: illegal character code U+FFFF"},
      {"end tag before any element", "</a>", "XML syntax error on line 1: unexpected end element </a>"},
      {"< not starting a name", "<a>1 < 2</a>", "XML syntax error on line 1: expected element name after <"},
      {"missing attribute value", "<a x=></a>",
       "XML syntax error on line 1: unquoted or missing attribute value in element"},
      {"garbage in a tag", "<a \"x\"/>", "XML syntax error on line 1: expected attribute name in element"},
      {"junk in an end tag", "<a></a b>", "XML syntax error on line 1: invalid characters between </a and >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decodeXML(c.doc);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().Message(), c.want);
  }
}

TEST(DecodeXML, NestingLimit) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<clip>";
    for (int i = 0; i < depth; ++i) s += "</clip>";
    return s;
  };
  // The limit itself is still allowed: the reader pushes the element first and then refuses a
  // stack larger than kMaxXMLDepth, so 256 levels pass and 257 fail.
  auto ok = decodeXML(nested(kMaxXMLDepth));
  ASSERT_TRUE(ok.has_value()) << ErrorText(ok);
  int depth = 0;
  // The condition holds on each visit, so the walk enters everything. The elements form a single
  // chain, which makes the number of visits equal to the depth.
  ok->root().walk([&](xnode) { return ++depth > 0; });
  EXPECT_EQ(depth, kMaxXMLDepth);

  // One level too many and a huge excess give the same message, because reading stops at the 257th
  // start tag. No tree is built, so the million levels never reach pugixml or a recursive walk.
  for (int d : {kMaxXMLDepth + 1, 1000000}) {
    auto deep = decodeXML(nested(d));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().Message(), "XML syntax error on line 1: elements nest deeper than 256 levels");
  }
}

TEST(XMLEntities, Table) {
  EXPECT_EQ(entityCodePoint("nbsp"), U'\u00A0');
  EXPECT_EQ(entityCodePoint("eacute"), U'\u00E9');
  EXPECT_EQ(entityCodePoint("yuml"), U'\u00FF');
  EXPECT_EQ(entityCodePoint("Rho"), U'\u03A1');
  // Unicode leaves U+03A2 unassigned between Rho and Sigma, so code points that were simply
  // counted up from Alpha would be off by one from here on.
  EXPECT_EQ(entityCodePoint("Sigma"), U'\u03A3');
  EXPECT_EQ(entityCodePoint("sigmaf"), U'\u03C2');
  EXPECT_EQ(entityCodePoint("omega"), U'\u03C9');
  // decodeXML leaves this name to pugixml and does not look it up, so only a direct call tests the
  // entry.
  EXPECT_EQ(entityCodePoint("apos"), U'\'');
  EXPECT_EQ(entityCodePoint("diams"), U'\u2666');
  EXPECT_EQ(entityCodePoint("Eacute"), U'\u00C9');  // names are case-sensitive
  // 0 means "not an entity". The normalizer depends on it to keep an unknown reference as text.
  EXPECT_EQ(entityCodePoint("EACUTE"), 0u);
  EXPECT_EQ(entityCodePoint(""), 0u);
}

}  // namespace
}  // namespace vornak::timeline
