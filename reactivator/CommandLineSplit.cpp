#include "reactivator/CommandLineSplit.h"

namespace Sorvane::Reactivator {
namespace {

// Blanks and every control character end a name and are skipped after it.
bool IsSeparator(WideChar c) { return c != 0 && c <= WideChar{' '}; }

// Length of the program name at the start of `commandLine`, quotes included.
std::size_t ProgramNameLength(WideStringView commandLine) {
  bool quoted = false;
  std::size_t i = 0;
  for (; i < commandLine.size(); ++i) {
    const WideChar c = commandLine[i];
    if (c == 0) break;
    if (!quoted && IsSeparator(c)) break;
    if (c == WideChar{'"'}) quoted = !quoted;
  }
  return i;
}

WideStringView SkipSeparators(WideStringView text) {
  std::size_t i = 0;
  while (i < text.size() && IsSeparator(text[i])) ++i;
  return text.substr(i);
}

// A zero inside the view marks the end of the text, as it would for the C string the
// platform hands over.
WideStringView UpToTerminator(WideStringView text) {
  const auto end = text.find(WideChar{0});
  return end == WideStringView::npos ? text : text.substr(0, end);
}

}  // namespace

WideStringView ArgumentsAfterProgramName(WideStringView commandLine) {
  commandLine = UpToTerminator(commandLine);
  return SkipSeparators(commandLine.substr(ProgramNameLength(commandLine)));
}

ProgramAndArguments SplitProgramName(WideStringView commandLine) {
  commandLine = UpToTerminator(commandLine);
  const std::size_t length = ProgramNameLength(commandLine);
  ProgramAndArguments result;
  for (WideChar c : commandLine.substr(0, length)) {
    if (c != WideChar{'"'}) result.program.push_back(c);
  }
  result.arguments = SkipSeparators(commandLine.substr(length));
  return result;
}

WideString PathBesideModule(WideStringView modulePath, WideStringView fileName) {
  const auto separator = modulePath.find_last_of(SORVANE_WIDE("\\/"));
  if (separator == WideStringView::npos || fileName.empty()) return {};
  WideString path(modulePath.substr(0, separator + 1));
  path.append(fileName);
  return path;
}

}  // namespace Sorvane::Reactivator
