/*
 * Builds a stream buffer over a standard handle and supplies the two writers it may use. IsConsole
 * is asked once, when the buffer is made, and its answer picks console text or raw bytes. Both
 * writers loop until everything is out or a call fails.
 */
#include "tools/cli/StandardOutputWin32.h"

#include "tools/cli/TextOutput.h"

#include <algorithm>

namespace Sorvane::Cli {
namespace {

// The console is given at most this many characters a call; older consoles refuse more.
constexpr std::size_t kConsoleChunk = 8192;

bool WriteAllToConsole(HANDLE console, WideStringView text) {
  while (!text.empty()) {
    // Of 10000 characters the first call is offered 8192, or 8191 if the 8192nd is a high
    // surrogate, so the chunk never shrinks to 0.
    std::size_t chunk = std::min(text.size(), kConsoleChunk);
    // A surrogate pair stays in one call.
    if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    // Success with nothing written counts as failure, or the loop would never end.
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

bool WriteAllToFile(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // Capping before the cast keeps a large size from being truncated to DWORD: 2500000 bytes are
    // offered as 1048576, 1048576 and 402848 if each write is complete.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

std::unique_ptr<std::streambuf> StandardOutput(DWORD standardHandle) {
  const HANDLE handle = GetStdHandle(standardHandle);
  return MakeTextOutput(
      IsConsole(handle), [handle](WideStringView text) { return WriteAllToConsole(handle, text); },
      [handle](std::string_view bytes) { return WriteAllToFile(handle, bytes); });
}

}  // namespace Sorvane::Cli
