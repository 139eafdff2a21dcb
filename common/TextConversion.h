#pragma once

#include "common/WideText.h"

#include <string>
#include <string_view>

namespace Sorvane {

// UTF-16 to UTF-8. A high surrogate followed by anything but a low surrogate raises
// std::range_error("bad conversion"). A lone low surrogate is written as its own
// three-byte form, and a high surrogate that ends the input yields only the first byte
// of its four-byte form; the JSON writer later replaces such bytes with U+FFFD.
std::string ToUtf8(WideStringView text);
std::string ToUtf8(const WideChar* text, std::size_t length);

// UTF-8 to UTF-16, code points above U+FFFF as surrogate pairs. Anything that is not
// well-formed UTF-8 (stray or missing continuation bytes, overlong forms, encoded
// surrogates, values above U+10FFFF, a sequence cut off at the end) raises
// std::range_error("bad conversion").
WideString ToUtf16(std::string_view text);

// Length of a zero-terminated wide text; a null pointer counts as empty.
std::size_t WideLength(const WideChar* text);

// Copy of a zero-terminated wide text; a null pointer reads as empty.
WideString WideCopy(const WideChar* text);

}  // namespace Sorvane
