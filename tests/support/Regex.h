#pragma once

// <regex> for tests. Under the address sanitizer GCC 12 loses track of which regex states hold
// a matcher and reports -Wmaybe-uninitialized inside the standard library's own code; the
// states it names never hold one, so the warning is silenced for that code alone.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
