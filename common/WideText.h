#pragma once

// Wide text is UTF-16 code units. On Windows that is wchar_t, so every signature stays
// std::wstring there; elsewhere wchar_t is 32 bits wide and char16_t takes its place.

#include <string>
#include <string_view>

namespace Sorvane {

#ifdef _WIN32
using WideChar = wchar_t;
#define SORVANE_WIDE(text) L##text
#else
using WideChar = char16_t;
#define SORVANE_WIDE(text) u##text
#endif

using WideString = std::basic_string<WideChar>;
using WideStringView = std::basic_string_view<WideChar>;

static_assert(sizeof(WideChar) == 2, "wide text must be 16-bit UTF-16 code units");

}  // namespace Sorvane
