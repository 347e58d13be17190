// Numbers as editors write them in timeline files: decimal text ("25", "0.5", "-1"), whole
// numbers ("2") and FCPXML's rational times ("1001/30000s", "3600s", "0s").
//
// Only finite values count as numbers: "inf", "nan" and text that overflows a double are treated
// like any other text that is not a number, so no infinity or NaN ever reaches a clip's times.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vornak::timeline {

// A decimal number (optional sign, digits, fraction, exponent), or nullopt when the whole text is
// not one or its value is not finite.
std::optional<double> parseDecimal(std::string_view text);

// A whole decimal number (optional sign, digits) that fits 64 bits, or nullopt.
std::optional<int64_t> parseInteger(std::string_view text);

// Seconds from an FCPXML time: "n/ds", "ns" or "n" with surrounding space allowed. Text that is not
// a time, a zero denominator and a quotient that overflows all give 0.
double parseRational(std::string_view text);

}  // namespace vornak::timeline
