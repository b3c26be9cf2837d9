// The text rules of GS1 keys and EPC URIs: digit strings, check digits, the two character
// sets EPC binary encodings carry (7-bit alphanumeric and the 6-bit component/part set) and
// how URIs escape them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uhf::epc {

uint64_t pow10(unsigned digits);  // digits <= 19
bool allDigits(std::string_view text);
std::string zeroPadded(uint64_t value, unsigned digits);

// The GS1 mod-10 check digit of `digits` (the digits before the check digit), as a char.
char checkDigit(std::string_view digits);

// A URI integer component: digits, no leading zero (but "0"), below `limit`. Empty on
// success, otherwise why not.
std::string parseInteger(std::string_view text, uint64_t limit, uint64_t& value);

enum class CharSet { Alnum7, Cpi6 };
bool inCharSet(CharSet set, char c);

// A field value as it appears in a URI: the characters URIs reserve are %-escaped.
std::string uriEscape(std::string_view value);
// The value of a URI component; empty error on success.
std::string uriUnescape(std::string_view component, CharSet set, std::string& value);

}  // namespace uhf::epc
