#include "core/timeline/xnode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/timeline/xml_entities.h"

namespace vornak::timeline {

// ---- the tree ----

namespace {
std::string ownText(pugi::xml_node n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata) out += c.value();
  return TrimSpace(out);
}
}  // namespace

std::string xnode::text(std::initializer_list<const char*> path) const {
  xnode n = *this;
  for (const char* step : path) {
    n = n.child(step);
    if (!n) return {};
  }
  return n ? ownText(n.node_) : std::string();
}

struct XDoc::State {
  std::string buffer;  // the normalized text; the tree's names and values point into it
  pugi::xml_document doc;
};

xnode XDoc::root() const { return state_ ? xnode(state_->doc.document_element()) : xnode(); }

// ---- the lenient reader ----

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The name characters pugixml accepts, which XML's include: letters, "_", ":", any byte of a
// multi-byte character, and after the first also digits, "-" and ".".
bool isNameStart(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// "prefix:local" -> "local". A name that starts or ends with its colon has no prefix, and neither
// has one whose local part could not begin a name.
std::string_view localPart(std::string_view raw) {
  size_t i = raw.find(':');
  if (i == std::string_view::npos || i < 1 || i + 2 > raw.size() || !isNameStart(raw[i + 1])) return raw;
  return raw.substr(i + 1);
}

// Bytes by what checking them takes: 0 an allowed ASCII character, 1 a control character XML
// forbids, 2 part of a multi-byte sequence.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['\t'] = t['\n'] = t['\r'] = 0;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// The first code point XML does not allow (or that is not UTF-8) in s, as an error text, or "".
std::string firstIllegalCharacter(std::string_view s, size_t& at) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const size_t n = s.size();
  size_t i = 0;
  for (;;) {
    while (i < n && kByteClass[byte(i)] == 0) ++i;
    if (i == n) return {};
    at = i;
    unsigned char c = byte(i);
    if (kByteClass[c] == 1) return Sprintf("illegal character code U+%04X", unsigned(c));
    const UTF8Char ch = DecodeUTF8(s, i);
    if (ch.size == 0) return "invalid UTF-8";
    if (ch.code_point == 0xFFFE || ch.code_point == 0xFFFF)
      return Sprintf("illegal character code U+%04X", unsigned(ch.code_point));
    i += ch.size;
  }
}

// Turns a lenient document into strict XML that pugixml reads with parse_escapes. The output is
// the input with edits: runs that need none are copied whole (most of a real export). What is
// edited: text outside the root element, comments, instructions and declarations are dropped;
// CDATA becomes escaped text; end tags are supplied; attribute values get double quotes (and a
// bare name itself as value); entities other than XML's five are decoded; a stray "&" or "<"
// becomes an entity; names lose their namespace prefix, so that the tree holds local names only.
class Normalizer {
 public:
  explicit Normalizer(std::string_view in) : in_(in) {}

  Result<std::string> Run() {
    out_.reserve(in_.size() + 64);
    if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (!done_) {
      if (pos_ >= in_.size()) return fail(pos_, rootSeen_ ? "unexpected end of file" : "no root element");
      if (!(in_[pos_] == '<' ? markup() : text())) return std::unexpected(*err_);
    }
    emit(pos_);
    size_t at = 0;
    if (std::string bad = firstIllegalCharacter(in_.substr(0, pos_), at); !bad.empty()) return fail(at, bad);
    return std::move(out_);
  }

 private:
  // Reports the first fault in document order: a character XML forbids before `at` comes first.
  std::unexpected<Error> fail(size_t at, std::string what) {
    at = std::min(at, in_.size());
    size_t bad = 0;
    if (std::string illegal = firstIllegalCharacter(in_.substr(0, at), bad); !illegal.empty()) {
      at = bad;
      what = std::move(illegal);
    }
    size_t line = 1 + size_t(std::count(in_.begin(), in_.begin() + at, '\n'));
    return std::unexpected(Error(Sprintf("XML syntax error on line %zu: %s", line, what.c_str())));
  }
  bool setError(size_t at, const std::string& what) {
    err_ = fail(at, what).error();
    return false;
  }
  bool startsWith(std::string_view s) const { return in_.substr(pos_).starts_with(s); }
  bool inside() const { return !stack_.empty(); }

  // Copies the input not yet copied, up to `to`.
  void emit(size_t to) {
    if (to > copied_) out_.append(in_.data() + copied_, to - copied_);
    copied_ = to;
  }
  // Writes `with` in place of in_[from, to).
  void replace(size_t from, size_t to, std::string_view with) {
    emit(from);
    out_ += with;
    copied_ = to;
  }

  // Character data up to the next "<". Outside the root element it means nothing and is dropped.
  bool text() {
    size_t end = in_.find('<', pos_);
    if (end == std::string_view::npos) end = in_.size();
    if (inside()) escapeRun(pos_, end, 0);
    pos_ = end;
    return true;
  }

  // Within in_[from, to): entities decoded where pugixml would not, "<" (only in attribute
  // values) and, in an unquoted value (quote '"'), '"' escaped.
  void escapeRun(size_t from, size_t to, char quote) {
    for (size_t i = from; i < to;) {
      char c = in_[i];
      if (c == '&') {
        i = entity(i, to, quote != 0);
      } else if (c == '<') {
        replace(i, i + 1, "&lt;");
        ++i;
      } else if (c == '"' && quote == '"') {
        replace(i, i + 1, "&quot;");
        ++i;
      } else {
        ++i;
      }
    }
  }

  // in_[amp] is "&": XML's five are left to pugixml; HTML's and numeric references are decoded
  // here; an unknown or malformed one stays as text. Returns the index after it.
  size_t entity(size_t amp, size_t limit, bool inAttribute) {
    size_t semi = in_.find(';', amp + 1);
    if (semi != std::string_view::npos && semi < limit && semi - amp - 1 <= 32) {
      std::string_view name = in_.substr(amp + 1, semi - amp - 1);
      if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") return semi + 1;
      char32_t cp = 0;
      if (name.size() > 1 && name[0] == '#') {
        cp = numericReference(name.substr(1));
      } else if (!name.empty()) {
        cp = entityCodePoint(name);
      }
      if (cp != 0) {
        std::string ch;
        if (cp == '<')
          ch = "&lt;";
        else if (cp == '&')
          ch = "&amp;";
        else if (cp == '"' && inAttribute)
          ch = "&quot;";
        else if (cp == '\'' && inAttribute)
          ch = "&apos;";
        else
          AppendUTF8(ch, cp);
        replace(amp, semi + 1, ch);
        return semi + 1;
      }
    }
    replace(amp, amp + 1, "&amp;");
    return amp + 1;
  }

  // "65" or "x41" -> the code point; 0 for anything that is not a character.
  static char32_t numericReference(std::string_view digits) {
    int base = 10;
    if (digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    uint32_t v = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9')                             ? c - '0'
              : base == 16 && (c | 32) >= 'a' && (c | 32) <= 'f' ? (c | 32) - 'a' + 10
                                                                 : -1;
      if (d < 0) return 0;
      v = v * uint32_t(base) + uint32_t(d);
      if (v > 0x10FFFF) return 0;
    }
    if (v >= 0xD800 && v <= 0xDFFF) return 0;
    return v;
  }

  bool markup() {
    if (startsWith("<?")) return instruction();
    if (startsWith("<!--")) return dropThrough("-->", pos_ + 4);
    if (startsWith("<![CDATA[")) return cdata();
    if (startsWith("<!")) return directive();
    if (startsWith("</")) return endTag();
    return startTag();
  }

  // Drops markup from pos_ through the terminator.
  bool dropThrough(std::string_view terminator, size_t from) {
    size_t end = in_.find(terminator, from);
    if (end == std::string_view::npos) return setError(in_.size(), "unexpected end of file");
    if (inside()) replace(pos_, end + terminator.size(), "");
    pos_ = end + terminator.size();
    return true;
  }

  // <?target ...?>: dropped, but the XML declaration's encoding is checked.
  bool instruction() {
    size_t start = pos_;
    size_t nameEnd = pos_ + 2;
    while (nameEnd < in_.size() && isNameChar(in_[nameEnd])) ++nameEnd;
    if (nameEnd == pos_ + 2) return setError(pos_, "expected target name after <?");
    std::string_view target = in_.substr(pos_ + 2, nameEnd - pos_ - 2);
    if (!dropThrough("?>", nameEnd)) return false;
    if (target == "xml") {
      std::string enc = declaredEncoding(in_.substr(nameEnd, pos_ - 2 - nameEnd));
      if (!enc.empty() && ToLower(enc) != "utf-8")
        return setError(start, Sprintf("encoding %s declared; only UTF-8 can be read", Quote(enc).c_str()));
    }
    return true;
  }

  static std::string declaredEncoding(std::string_view body) {
    size_t i = body.find("encoding");
    if (i == std::string_view::npos) return {};
    i += 8;
    while (i < body.size() && isSpace(body[i])) ++i;
    if (i >= body.size() || body[i] != '=') return {};
    ++i;
    while (i < body.size() && isSpace(body[i])) ++i;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return {};
    size_t end = body.find(body[i], i + 1);
    if (end == std::string_view::npos) return {};
    return std::string(body.substr(i + 1, end - i - 1));
  }

  // CDATA is character data written raw: it becomes text with "<" and "&" escaped.
  bool cdata() {
    size_t from = pos_ + 9;
    size_t end = in_.find("]]>", from);
    if (end == std::string_view::npos) return setError(in_.size(), "unexpected end of file");
    if (inside()) {
      std::string escaped;
      for (char c : in_.substr(from, end - from)) {
        if (c == '<')
          escaped += "&lt;";
        else if (c == '&')
          escaped += "&amp;";
        else
          escaped += c;
      }
      replace(pos_, end + 3, escaped);
    }
    pos_ = end + 3;
    return true;
  }

  // <!DOCTYPE ...> and the like, with a nested internal subset: dropped.
  bool directive() {
    int depth = 1;
    char quote = 0;
    for (size_t i = pos_ + 2; i < in_.size(); ++i) {
      char c = in_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        ++depth;
      } else if (c == '>' && --depth == 0) {
        if (inside()) replace(pos_, i + 1, "");
        pos_ = i + 1;
        return true;
      }
    }
    return setError(in_.size(), "unexpected end of file");
  }

  std::string_view name(size_t& i) const {
    size_t start = i;
    if (i < in_.size() && isNameStart(in_[i]))
      while (i < in_.size() && isNameChar(in_[i])) ++i;
    return in_.substr(start, i - start);
  }
  // Writes the local part of the name that ends at `end`.
  void localName(std::string_view raw, size_t end) {
    std::string_view local = localPart(raw);
    if (local.size() != raw.size()) replace(end - raw.size(), end, local);
  }
  void skipSpace(size_t& i) const {
    while (i < in_.size() && isSpace(in_[i])) ++i;
  }

  // </name>: closes open elements up to the one it names; one it does not name closes them all.
  bool endTag() {
    size_t i = pos_ + 2;
    std::string_view n = name(i);
    if (n.empty()) return setError(pos_, "expected element name after </");
    skipSpace(i);
    if (i >= in_.size()) return setError(i, "unexpected end of file");
    if (in_[i] != '>')
      return setError(i, Sprintf("invalid characters between </%.*s and >", int(n.size()), n.data()));
    if (stack_.empty())
      return setError(pos_, Sprintf("unexpected end element </%.*s>", int(n.size()), n.data()));
    size_t end = i + 1;
    if (stack_.back() == n) {
      stack_.pop_back();  // the common case: the tag stands as written
      localName(n, pos_ + 2 + n.size());
    } else {
      std::string closes;
      while (!stack_.empty()) {
        std::string_view top = stack_.back();
        stack_.pop_back();
        closes += "</";
        closes += localPart(top);
        closes += '>';
        if (top == n) break;
      }
      replace(pos_, end, closes);
    }
    pos_ = end;
    done_ = stack_.empty();
    return true;
  }

  bool startTag() {
    size_t i = pos_ + 1;
    std::string_view n = name(i);
    if (n.empty()) return setError(pos_, "expected element name after <");
    if (!rootSeen_) copied_ = pos_;  // whatever came before the root is dropped
    rootSeen_ = true;
    localName(n, i);
    for (;;) {
      size_t before = i;
      skipSpace(i);
      if (i >= in_.size()) return setError(i, "unexpected end of file");
      if (in_[i] == '>') {
        pos_ = i + 1;
        stack_.push_back(n);
        if (stack_.size() > size_t(kMaxXMLDepth))
          return setError(pos_, Sprintf("elements nest deeper than %d levels", kMaxXMLDepth));
        return true;
      }
      if (in_[i] == '/') {
        if (i + 1 >= in_.size()) return setError(i + 1, "unexpected end of file");
        if (in_[i + 1] != '>') return setError(i, "expected /> in element");
        pos_ = i + 2;
        done_ = stack_.empty();
        return true;
      }
      if (i == before) replace(i, i, " ");  // pugixml needs space between attributes
      if (!attribute(i)) return false;
    }
  }

  // name="value", name='value', name=value or a bare name (its own value).
  bool attribute(size_t& i) {
    std::string_view n = name(i);
    if (n.empty()) return setError(i, "expected attribute name in element");
    localName(n, i);
    size_t j = i;
    skipSpace(j);
    if (j >= in_.size() || in_[j] != '=') {
      replace(i, i, "=\"");
      out_ += localPart(n);
      out_ += '"';
      return true;
    }
    ++j;
    skipSpace(j);
    if (j >= in_.size()) return setError(j, "unexpected end of file");
    if (in_[j] == '"' || in_[j] == '\'') {
      size_t end = in_.find(in_[j], j + 1);
      if (end == std::string_view::npos) return setError(in_.size(), "unexpected end of file");
      escapeRun(j + 1, end, in_[j]);
      i = end + 1;
      return true;
    }
    size_t end = j;
    while (end < in_.size() && !isSpace(in_[end]) && in_[end] != '>' &&
           !(in_[end] == '/' && end + 1 < in_.size() && in_[end + 1] == '>'))
      ++end;
    if (end == j) return setError(j, "unquoted or missing attribute value in element");
    replace(j, j, "\"");
    escapeRun(j, end, '"');
    replace(end, end, "\"");
    i = end;
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;     // where reading goes on
  size_t copied_ = 0;  // input before this is in out_ (or dropped)
  std::string out_;
  std::vector<std::string_view> stack_;  // open elements, innermost last
  bool rootSeen_ = false;
  bool done_ = false;  // the root element is closed
  std::optional<Error> err_;
};
}  // namespace

Result<std::string> normalizeXML(std::string_view text) { return Normalizer(text).Run(); }

Result<XDoc> decodeXML(std::string_view text) {
  auto normal = normalizeXML(text);
  if (!normal) return std::unexpected(normal.error());
  auto state = std::make_shared<XDoc::State>();
  state->buffer = std::move(*normal);
  pugi::xml_parse_result r = state->doc.load_buffer_inplace(
      state->buffer.data(), state->buffer.size(), pugi::parse_escapes | pugi::parse_eol, pugi::encoding_utf8);
  // Cannot happen for what normalizeXML writes; the fuzz target holds it to that.
  if (!r) return Fail(Sprintf("XML syntax error: %s", r.description()));
  XDoc d;
  d.state_ = std::move(state);
  return d;
}

}  // namespace vornak::timeline
