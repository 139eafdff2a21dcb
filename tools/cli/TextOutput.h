#pragma once

// Where sorvane-cli's text goes. The CLI writes UTF-8 throughout. A console takes text as
// UTF-16, so nothing depends on its code page, which belongs to the console and not to us:
// changing it would leave the user's window changed after we exit. A file or a pipe takes the
// UTF-8 bytes as they are.

#include "common/WideText.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace Sorvane::Cli {

// Each returns false when the output is gone; the stream then fails.
using WriteConsoleText = std::function<bool(WideStringView text)>;
using WriteBytes = std::function<bool(std::string_view bytes)>;

// The stream buffer behind the CLI's output and error streams. On a console it hands whole
// characters to `toConsole` as UTF-16 (a character cut between two writes waits for its
// rest; bytes that are not UTF-8 show as U+FFFD); otherwise it hands the bytes unchanged to
// `toBytes`. Text goes out on every flush, and whenever a few KiB have gathered.
std::unique_ptr<std::streambuf> MakeTextOutput(bool console, WriteConsoleText toConsole, WriteBytes toBytes);

// UTF-8 to UTF-16 for display: every byte that does not begin a well-formed sequence becomes
// U+FFFD, and the conversion goes on after it.
WideString DisplayText(std::string_view utf8);

// How many bytes at the start of `utf8` end on a character boundary: all of them, unless the
// text ends inside a sequence that its next bytes may still complete.
std::size_t CompletePrefixLength(std::string_view utf8);

}  // namespace Sorvane::Cli
