#include "core/timeline/xnode.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base/text.h"
#include "core/timeline/xml_entities.h"

namespace vornak::timeline {

// ---- the tree ----

namespace {
// "prefix:local" -> "local"; a name that starts or ends with its colon is all local.
std::string_view localName(const char* raw) {
  std::string_view s(raw);
  size_t i = s.find(':');
  if (i == std::string_view::npos || i < 1 || i + 2 > s.size()) return s;
  return s.substr(i + 1);
}

std::string ownText(pugi::xml_node n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata) out += c.value();
  return TrimSpace(out);
}
}  // namespace

std::string_view xnode::name() const { return node_ ? localName(node_.name()) : std::string_view(); }

std::string_view xnode::attr(std::string_view name) const {
  for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute())
    if (localName(a.name()) == name) return a.value();
  return {};
}

xnode xnode::child(std::string_view name) const {
  for (xnode c : children())
    if (c.name() == name) return c;
  return xnode();
}

std::string xnode::text(std::initializer_list<std::string_view> path) const {
  xnode n = *this;
  for (std::string_view step : path) {
    n = n.child(step);
    if (!n) return {};
  }
  return n ? ownText(n.node_) : std::string();
}

struct xdoc::State {
  std::string buffer;  // the normalized text; the tree's names and values point into it
  pugi::xml_document doc;
};

xnode xdoc::root() const { return state_ ? xnode(state_->doc.document_element()) : xnode(); }

// ---- the lenient reader ----

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isNameStart(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The first code point XML does not allow (or that is not UTF-8) in s, as an error text, or "".
std::string firstIllegalCharacter(std::string_view s, size_t& at) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        at = i;
        return Sprintf("illegal character code U+%04X", unsigned(c));
      }
      ++i;
      continue;
    }
    size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size() || !ValidUTF8(s.substr(i, n))) {
      at = i;
      return "invalid UTF-8";
    }
    if (n == 3 && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
      at = i;
      return Sprintf("illegal character code U+%04X", 0xFFFEu | (static_cast<unsigned char>(s[i + 2]) & 1u));
    }
    i += n;
  }
  return {};
}

// Turns a lenient document into strict XML that pugixml reads with parse_escapes: every entity
// the document means is decoded, and only "<", "&" and (in attributes) '"' are written back as
// entities.
class Normalizer {
 public:
  explicit Normalizer(std::string_view in) : in_(in) {}

  Result<std::string> Run() {
    out_.reserve(in_.size() + 64);
    if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (!done_) {
      if (pos_ >= in_.size()) return fail(pos_, rootSeen_ ? "unexpected end of file" : "no root element");
      if (in_[pos_] != '<') {
        if (!text()) return std::unexpected(*err_);
      } else if (!markup()) {
        return std::unexpected(*err_);
      }
    }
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

  // Character data up to the next "<". Outside the root element it means nothing and is dropped.
  bool text() {
    size_t end = in_.find('<', pos_);
    if (end == std::string_view::npos) end = in_.size();
    if (!stack_.empty()) appendText(in_.substr(pos_, end - pos_), false);
    pos_ = end;
    return true;
  }

  // Copies text, decoding entities; quoted says the text goes inside a double-quoted attribute.
  void appendText(std::string_view s, bool quoted) {
    size_t i = 0;
    while (i < s.size()) {
      size_t j = i;
      while (j < s.size() && s[j] != '&' && s[j] != '<' && !(quoted && s[j] == '"')) ++j;
      out_.append(s.substr(i, j - i));
      if (j == s.size()) break;
      if (s[j] == '<') {
        out_ += "&lt;";
        i = j + 1;
      } else if (s[j] == '"') {
        out_ += "&quot;";
        i = j + 1;
      } else {
        i = appendEntity(s, j, quoted);
      }
    }
  }

  // s[amp] is "&": writes what the entity stands for and returns the index after it; an unknown
  // or malformed one is kept as text.
  size_t appendEntity(std::string_view s, size_t amp, bool quoted) {
    size_t semi = s.find(';', amp + 1);
    if (semi != std::string_view::npos && semi - amp - 1 <= 32) {
      std::string_view name = s.substr(amp + 1, semi - amp - 1);
      char32_t cp = 0;
      if (name.size() > 1 && name[0] == '#') {
        cp = numericReference(name.substr(1));
      } else if (!name.empty()) {
        cp = entityCodePoint(name);
      }
      if (cp != 0) {
        if (cp == '<')
          out_ += "&lt;";
        else if (cp == '&')
          out_ += "&amp;";
        else if (cp == '"' && quoted)
          out_ += "&quot;";
        else
          appendUTF8(out_, cp);
        return semi + 1;
      }
    }
    out_ += "&amp;";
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
    if (startsWith("<!--")) return skipPast("-->", pos_ + 4);
    if (startsWith("<![CDATA[")) return cdata();
    if (startsWith("<!")) return directive();
    if (startsWith("</")) return endTag();
    return startTag();
  }

  bool skipPast(std::string_view terminator, size_t from) {
    size_t end = in_.find(terminator, from);
    if (end == std::string_view::npos) return setError(in_.size(), "unexpected end of file");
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
    if (!skipPast("?>", nameEnd)) return false;
    if (target == "xml") {
      std::string_view body = in_.substr(nameEnd, pos_ - 2 - nameEnd);
      std::string enc = declaredEncoding(body);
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

  // CDATA is character data written raw: copied as text with "<" and "&" escaped.
  bool cdata() {
    size_t from = pos_ + 9;
    size_t end = in_.find("]]>", from);
    if (end == std::string_view::npos) return setError(in_.size(), "unexpected end of file");
    if (!stack_.empty()) {
      for (char c : in_.substr(from, end - from)) {
        if (c == '<')
          out_ += "&lt;";
        else if (c == '&')
          out_ += "&amp;";
        else
          out_ += c;
      }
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
    pos_ = i + 1;
    while (!stack_.empty()) {
      std::string_view top = stack_.back();
      stack_.pop_back();
      out_ += "</";
      out_ += top;
      out_ += '>';
      if (top == n) break;
    }
    done_ = stack_.empty();
    return true;
  }

  bool startTag() {
    size_t i = pos_ + 1;
    std::string_view n = name(i);
    if (n.empty()) return setError(pos_, "expected element name after <");
    rootSeen_ = true;
    out_ += '<';
    out_ += n;
    for (;;) {
      skipSpace(i);
      if (i >= in_.size()) return setError(i, "unexpected end of file");
      if (in_[i] == '>') {
        out_ += '>';
        pos_ = i + 1;
        stack_.push_back(n);
        if (stack_.size() > size_t(kMaxXMLDepth))
          return setError(pos_, Sprintf("elements nest deeper than %d levels", kMaxXMLDepth));
        return true;
      }
      if (in_[i] == '/') {
        if (i + 1 >= in_.size()) return setError(i + 1, "unexpected end of file");
        if (in_[i + 1] != '>') return setError(i, "expected /> in element");
        out_ += "/>";
        pos_ = i + 2;
        done_ = stack_.empty();
        return true;
      }
      if (!attribute(i)) return false;
    }
  }

  // name="value", name='value', name=value or a bare name (its own value).
  bool attribute(size_t& i) {
    std::string_view n = name(i);
    if (n.empty()) return setError(i, "expected attribute name in element");
    out_ += ' ';
    out_ += n;
    out_ += "=\"";
    size_t j = i;
    skipSpace(j);
    if (j >= in_.size() || in_[j] != '=') {
      appendText(n, true);
      out_ += '"';
      return true;
    }
    ++j;
    skipSpace(j);
    if (j >= in_.size()) return setError(j, "unexpected end of file");
    std::string_view value;
    if (in_[j] == '"' || in_[j] == '\'') {
      size_t end = in_.find(in_[j], j + 1);
      if (end == std::string_view::npos) return setError(in_.size(), "unexpected end of file");
      value = in_.substr(j + 1, end - j - 1);
      i = end + 1;
    } else {
      size_t end = j;
      while (end < in_.size() && !isSpace(in_[end]) && in_[end] != '>' &&
             !(in_[end] == '/' && end + 1 < in_.size() && in_[end + 1] == '>'))
        ++end;
      if (end == j) return setError(j, "unquoted or missing attribute value in element");
      value = in_.substr(j, end - j);
      i = end;
    }
    appendText(value, true);
    out_ += '"';
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::vector<std::string_view> stack_;  // open elements, innermost last
  bool rootSeen_ = false;
  bool done_ = false;  // the root element is closed
  std::optional<Error> err_;
};
}  // namespace

Result<std::string> normalizeXML(std::string_view text) { return Normalizer(text).Run(); }

Result<xdoc> decodeXML(std::string_view text) {
  auto normal = normalizeXML(text);
  if (!normal) return std::unexpected(normal.error());
  auto state = std::make_shared<xdoc::State>();
  state->buffer = std::move(*normal);
  pugi::xml_parse_result r = state->doc.load_buffer_inplace(
      state->buffer.data(), state->buffer.size(), pugi::parse_escapes | pugi::parse_eol, pugi::encoding_utf8);
  // Cannot happen for what normalizeXML writes; the fuzz target holds it to that.
  if (!r) return Fail(Sprintf("XML syntax error: %s", r.description()));
  xdoc d;
  d.state_ = std::move(state);
  return d;
}

}  // namespace vornak::timeline
