// Small text helpers shared by every area. (g++ 12 has no <format>; Sprintf stands in.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornak {

// printf-style formatting into a std::string.
std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The "%q" of the system's formats: the text in double quotes with Go-style escapes
// (\" \\ \n \t \r, other control bytes and invalid UTF-8 as \xNN; valid UTF-8 kept).
std::string Quote(std::string_view s);

// v with `decimals` digits after the point, as printf's "%.*f" writes it (correctly rounded,
// ties to even), at a fraction of printf's cost: for texts made thousands of times per view.
std::string FixedText(double v, int decimals);
// v in the fewest digits that read back as the same number, as "%g" is meant to be read in
// the programs' sentences: 5, 2.5, 0.1 (no exponent below 1e21).
std::string ShortestText(double v);

std::string TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);
bool ValidUTF8(std::string_view s);
// Length of the valid UTF-8 character starting at s[i] (1 for ASCII); 0 when the bytes there
// are not one (overlong forms, surrogates and code points above U+10FFFF are not).
size_t UTF8Length(std::string_view s, size_t i);
// s with every byte that does not belong to a valid UTF-8 character replaced by U+FFFD, so that
// text from outside (a server's reply, a tool's output) can go into JSON files and messages.
std::string ValidUTF8Text(std::string_view s);
// s safe to print on a terminal: valid UTF-8 (as ValidUTF8Text), every control character (C0, DEL,
// C1: escape sequences that could move the cursor or retitle the window) shown as "?".
std::string TerminalText(std::string_view s);
// The first (last) at most n bytes of s, never cutting a UTF-8 character in two.
std::string_view FirstBytes(std::string_view s, size_t n);
std::string_view LastBytes(std::string_view s, size_t n);

}  // namespace vornak

namespace vornak {
// The short size text: "512 B", "1.5 KB", "4.2 GB" (the unit is chosen before rounding, so
// 1048575 bytes is "1024.0 KB").
std::string HumanBytes(int64_t n);
}  // namespace vornak
