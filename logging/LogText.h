#pragma once

// Text that a client chose (a message, a program ID, a parser error quoting the input)
// goes into a log line only cut to a fixed length, so that no client decides how much the
// service writes to disk.

#include <cstddef>
#include <string>
#include <string_view>

namespace Sorvane {

// Every well-formed client message is shorter, so the lines of a working client are
// written whole.
inline constexpr std::size_t kLoggedTextLimit = 1024;

// `text` itself when it is at most kLoggedTextLimit bytes; otherwise its head, cut back to
// the start of a UTF-8 sequence, followed by "... (<full size> bytes)".
std::string LoggedText(std::string_view text);

}  // namespace Sorvane
