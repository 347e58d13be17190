/*
 * Turns the name of an HTML 4 or XML entity into its Unicode code point. Names whose code points
 * run in sequence are kept as bare lists, where the position alone gives the value; the rest are
 * explicit pairs. The first lookup merges them into one hash map, which later lookups share and
 * only read.
 */
#include "core/timeline/xml_entities.h"

#include <string>
#include <unordered_map>

namespace vornak::timeline {

namespace {
// HTML 4's Latin-1 entities name U+00A0 to U+00FF in order.
constexpr const char* kLatin1[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Greek capitals run from U+0391 (U+03A2 is unassigned), small letters from U+03B1.
constexpr const char* kGreekUpper[] = {"Alpha",   "Beta", "Gamma", "Delta",  "Epsilon", "Zeta", "Eta",
                                       "Theta",   "Iota", "Kappa", "Lambda", "Mu",      "Nu",   "Xi",
                                       "Omicron", "Pi",   "Rho",   nullptr,  "Sigma",   "Tau",  "Upsilon",
                                       "Phi",     "Chi",  "Psi",   "Omega"};
// Unlike the capitals this run has no hole: sigmaf, the final sigma, fills U+03C2, the place that
// matches the unassigned U+03A2.
constexpr const char* kGreekLower[] = {"alpha",   "beta", "gamma", "delta",  "epsilon", "zeta", "eta",
                                       "theta",   "iota", "kappa", "lambda", "mu",      "nu",   "xi",
                                       "omicron", "pi",   "rho",   "sigmaf", "sigma",   "tau",  "upsilon",
                                       "phi",     "chi",  "psi",   "omega"};

struct Named {
  const char* name;
  char32_t cp;
};
// The order here is free, as each pair carries its own value. Case matters: dagger and Dagger are
// different characters. lang and rang have HTML 4's values, U+2329 and U+232A, where HTML5 uses
// U+27E8 and U+27E9.
constexpr Named kOthers[] = {
    // XML's own
    {"quot", 34},
    {"amp", 38},
    {"apos", 39},
    {"lt", 60},
    {"gt", 62},
    // HTML 4 special
    {"OElig", 338},
    {"oelig", 339},
    {"Scaron", 352},
    {"scaron", 353},
    {"Yuml", 376},
    {"circ", 710},
    {"tilde", 732},
    {"ensp", 8194},
    {"emsp", 8195},
    {"thinsp", 8201},
    {"zwnj", 8204},
    {"zwj", 8205},
    {"lrm", 8206},
    {"rlm", 8207},
    {"ndash", 8211},
    {"mdash", 8212},
    {"lsquo", 8216},
    {"rsquo", 8217},
    {"sbquo", 8218},
    {"ldquo", 8220},
    {"rdquo", 8221},
    {"bdquo", 8222},
    {"dagger", 8224},
    {"Dagger", 8225},
    {"permil", 8240},
    {"lsaquo", 8249},
    {"rsaquo", 8250},
    {"euro", 8364},
    // HTML 4 symbols
    {"fnof", 402},
    {"thetasym", 977},
    {"upsih", 978},
    {"piv", 982},
    {"bull", 8226},
    {"hellip", 8230},
    {"prime", 8242},
    {"Prime", 8243},
    {"oline", 8254},
    {"frasl", 8260},
    {"weierp", 8472},
    {"image", 8465},
    {"real", 8476},
    {"trade", 8482},
    {"alefsym", 8501},
    {"larr", 8592},
    {"uarr", 8593},
    {"rarr", 8594},
    {"darr", 8595},
    {"harr", 8596},
    {"crarr", 8629},
    {"lArr", 8656},
    {"uArr", 8657},
    {"rArr", 8658},
    {"dArr", 8659},
    {"hArr", 8660},
    {"forall", 8704},
    {"part", 8706},
    {"exist", 8707},
    {"empty", 8709},
    {"nabla", 8711},
    {"isin", 8712},
    {"notin", 8713},
    {"ni", 8715},
    {"prod", 8719},
    {"sum", 8721},
    {"minus", 8722},
    {"lowast", 8727},
    {"radic", 8730},
    {"prop", 8733},
    {"infin", 8734},
    {"ang", 8736},
    {"and", 8743},
    {"or", 8744},
    {"cap", 8745},
    {"cup", 8746},
    {"int", 8747},
    {"there4", 8756},
    {"sim", 8764},
    {"cong", 8773},
    {"asymp", 8776},
    {"ne", 8800},
    {"equiv", 8801},
    {"le", 8804},
    {"ge", 8805},
    {"sub", 8834},
    {"sup", 8835},
    {"nsub", 8836},
    {"sube", 8838},
    {"supe", 8839},
    {"oplus", 8853},
    {"otimes", 8855},
    {"perp", 8869},
    {"sdot", 8901},
    {"lceil", 8968},
    {"rceil", 8969},
    {"lfloor", 8970},
    {"rfloor", 8971},
    {"lang", 9001},
    {"rang", 9002},
    {"loz", 9674},
    {"spades", 9824},
    {"clubs", 9827},
    {"hearts", 9829},
    {"diams", 9830},
};

// A function-local static is initialised once, even when several threads make the first call. The
// map is never deleted, so it stays usable while the program shuts down. Its keys are views of
// string literals, which live as long as the program.
const std::unordered_map<std::string_view, char32_t>& table() {
  static const auto* t = [] {
    auto* m = new std::unordered_map<std::string_view, char32_t>();
    // Adding, removing or moving a name in a list shifts the values after it. For example eacute,
    // at index 73, gets 0xA0 + 73 = 0xE9.
    char32_t cp = 0xA0;
    for (const char* n : kLatin1) m->emplace(n, cp++);
    cp = 0x391;
    for (const char* n : kGreekUpper) {
      // The code point advances for the hole too; otherwise Sigma to Omega would each come out one
      // too low. The null itself must not reach emplace, since a string_view can't be made from
      // it.
      if (n) m->emplace(n, cp);
      ++cp;
    }
    cp = 0x3B1;
    for (const char* n : kGreekLower) m->emplace(n, cp++);
    for (const Named& e : kOthers) m->emplace(e.name, e.cp);
    return m;
  }();
  return *t;
}
}  // namespace

// The match is exact and takes the bare name, without "&" and ";". 0 can stand for an unknown name
// because no entry has that value. The name is only looked at during the call, so the caller's
// buffer may go away afterwards.
char32_t entityCodePoint(std::string_view name) {
  const auto& t = table();
  auto it = t.find(name);
  return it == t.end() ? 0 : it->second;
}

}  // namespace vornak::timeline
