#pragma once

// The names of the log's files and which of them are kept: one name per file, made from the
// local time, "sorvane-service-log-%Y-%m-%d-%H-%M-%S.log". The names must sort in the order
// the files were written, whatever the clock says, because pruning keeps the latest names.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Sorvane {

// "sorvane-service-log-%Y-%m-%d-%H-%M-%S.log" for `time`.
std::string LogFileName(const std::tm& time);
// Whether `name` is exactly such a name (digits where the pattern has them).
bool IsLogFileName(std::string_view name);

// The name one second after `name`, for a name that IsLogFileName accepts. Plain calendar
// arithmetic, not the time zone's: names only need to follow one another. Nothing for a
// name whose digits are no time of day (the logger never writes one) or for the last second
// of the year 9999, after which the pattern has no name.
std::optional<std::string> NameOneSecondLater(std::string_view name);

// The name for a new file of the pattern: `wanted` (from the clock), unless a file of the
// pattern in `folder`, or `current`, is named later, or as late when `sameNameTaken`; then
// the second after the latest of them. Files named after the clock come from before the
// clock was set back, or from the hour repeated in autumn. The write times would not help,
// as they come from the same clock.
std::string NameInWritingOrder(const std::filesystem::path& folder, std::string wanted, std::string_view current,
                               bool sameNameTaken);

// Deletes the oldest files of the name pattern in `folder` until `kept` are left; the file
// being written, `current`, is never one of them, and files of other names are left alone.
void DeleteOldestLogFiles(const std::filesystem::path& folder, const std::filesystem::path& current,
                          std::size_t kept);

// The logger keeps paths as UTF-8 text; the file system wants the platform's own form (UTF-16
// on Windows), which a path built from a UTF-8 string yields on every platform.
std::filesystem::path FileSystemPath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

}  // namespace Sorvane
