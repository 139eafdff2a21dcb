#pragma once

// Readable forms of the service's messages: tables, one-line summaries and the scan's
// progress bar. Every renderer accepts any message; a shape it does not know comes out
// as the raw JSON.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Sorvane::Cli {

// Columns padded to their widest cell (counted in characters, not bytes), two blanks
// apart, a rule under the headers. Control characters in cells become blanks, so that a
// text from the service can neither break the layout nor steer the terminal.
std::string RenderTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);

// "[#########---------------------]  30% description"; the percentage is clamped to 0..100.
std::string RenderProgressBar(std::int64_t percent, const std::string& description,
                              std::size_t width = 30);

// "Scan progress: 30% description", for output that is not a console; the same clamping,
// no carriage return, no padding.
std::string RenderProgressLine(std::int64_t percent, const std::string& description);

// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS UTC"; a value outside the range the service
// accepts (0 to 32536799999) comes out as the plain number.
std::string FormatInstallDate(std::int64_t seconds);

// The answer to a command, as tables or a sentence; ends with a line break.
std::string RenderAnswer(const nlohmann::json& message);

// One line, without line break, that names the message kind and its gist (for watch).
std::string RenderSummary(const nlohmann::json& message);

}  // namespace Sorvane::Cli
