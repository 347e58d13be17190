// The element tree both timeline readers walk: a whole XML document decoded at once, leniently,
// the way editors' exports (and hand-edited copies of them) actually look.
//
// decodeXML accepts what a strict parser refuses but a person means: an end tag that does not match
// the innermost open element closes that element first (missing end tags are supplied); attribute
// values without quotes and attribute names without a value (taken as their own value); the named
// character entities of HTML besides XML's five and numeric references; an unknown or malformed
// entity stays as text. It refuses a document that declares an encoding other than UTF-8, one that
// is not UTF-8 or holds characters XML forbids, one that ends before its root element is closed,
// and one whose elements nest deeper than kMaxXMLDepth (so that no walk over the tree can run out
// of stack). Whatever follows the root element is not read.
//
// Names are compared by their local part only: the tree holds "clip" for "fcpxml:clip".
//
// An XDoc owns its tree; xnode is a cheap handle into it, valid while the XDoc lives. A tree is
// read-only once decoded, so any number of threads may read it.
#pragma once

#include <initializer_list>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vornak::timeline {

inline constexpr int kMaxXMLDepth = 256;

// One element of a decoded document (or none: a default xnode, or a child that was not found).
class xnode {
 public:
  xnode() = default;
  explicit xnode(pugi::xml_node node) : node_(node) {}

  explicit operator bool() const { return bool(node_); }

  // The element's local name ("clip" for "fcpxml:clip").
  std::string_view name() const { return node_.name(); }

  // The value of the first attribute with this local name; "" when there is none. An empty
  // attribute and a missing one are the same.
  std::string_view attr(const char* name) const { return node_.attribute(name).value(); }

  // Steps to the first child element with each local name in turn; the final element's own
  // character data, concatenated and trimmed. "" when a step finds no child. An empty path reads
  // this element's own text.
  std::string text(std::initializer_list<const char*> path = {}) const;

  // The first child element with this local name, or none.
  xnode child(const char* name) const { return xnode(node_.child(name)); }

  // The child elements in document order: for (xnode c : n.children()).
  class Children;
  Children children() const;

  // A pre-order walk: calls visit(node) on this element and, when it answers true, walks every
  // child in order. Depth is bounded by kMaxXMLDepth.
  template <typename Visit>
  void walk(Visit&& visit) const;

 private:
  pugi::xml_node node_;
};

class xnode::Children {
 public:
  class iterator {
   public:
    explicit iterator(pugi::xml_node n) : n_(skip(n)) {}
    xnode operator*() const { return xnode(n_); }
    iterator& operator++() {
      n_ = skip(n_.next_sibling());
      return *this;
    }
    bool operator!=(const iterator& o) const { return n_ != o.n_; }

   private:
    static pugi::xml_node skip(pugi::xml_node n) {
      while (n && n.type() != pugi::node_element) n = n.next_sibling();
      return n;
    }
    pugi::xml_node n_;
  };
  explicit Children(pugi::xml_node parent) : parent_(parent) {}
  iterator begin() const { return iterator(parent_.first_child()); }
  iterator end() const { return iterator(pugi::xml_node()); }

 private:
  pugi::xml_node parent_;
};

inline xnode::Children xnode::children() const { return Children(node_); }

template <typename Visit>
void xnode::walk(Visit&& visit) const {
  if (!visit(*this)) return;
  for (xnode c : children()) c.walk(visit);
}

// A decoded document: the text its tree points into and the tree.
class XDoc {
 public:
  xnode root() const;

 private:
  friend Result<XDoc> decodeXML(std::string_view text);
  struct State;
  std::shared_ptr<State> state_;
};

// Decodes a whole document. The error says what broke and on which line.
Result<XDoc> decodeXML(std::string_view text);

// The first step of decodeXML: the same document as strict, well-formed XML (no declaration,
// comments, processing instructions or CDATA sections; every entity one of XML's five). Exposed
// so that the fuzz target can check that the strict parser accepts whatever this produces.
Result<std::string> normalizeXML(std::string_view text);

}  // namespace vornak::timeline
