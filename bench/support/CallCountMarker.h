#pragma once

// Marks the stretch of a benchmark run whose Win32 calls scripts/bench counts under Wine's
// relay trace: the trace shows this call with its text, so the lines between "begin" and
// "end" are the calls that every thread (of every process) made for that stretch.

#include <windows.h>

#include <string>

namespace Bench {

inline void MarkCallCount(const char* what, const char* edge, int roundTrips) {
  const std::string text = std::string("sorvane-calls ") + edge + " " + what + " " + std::to_string(roundTrips);
  OutputDebugStringA(text.c_str());
}

}  // namespace Bench
