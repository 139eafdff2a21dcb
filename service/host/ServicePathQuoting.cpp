#include "service/host/ServicePathQuoting.h"

namespace Sorvane::ServiceRecovery {
namespace {

WideChar Lower(WideChar c) { return c >= 'A' && c <= 'Z' ? static_cast<WideChar>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(WideStringView a, WideStringView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

PathQuoting QuoteServiceCommandLine(WideStringView registered, WideStringView programFileName) {
  std::size_t start = 0;
  while (start < registered.size() && registered[start] == ' ') ++start;
  if (start < registered.size() && registered[start] == '"') return {PathQuoting::Outcome::AlreadyQuoted, {}};
  if (programFileName.empty()) return {PathQuoting::Outcome::NotOurProgram, {}};

  // The first place where the file name ends a path: preceded by a separator, followed by the
  // end or a blank. A folder of the same name further up the path is not followed by either.
  for (std::size_t at = start; at + programFileName.size() <= registered.size(); ++at) {
    const std::size_t end = at + programFileName.size();
    const bool startsName = at == start || registered[at - 1] == '\\' || registered[at - 1] == '/';
    const bool endsProgram = end == registered.size() || registered[end] == ' ';
    if (!startsName || !endsProgram ||
        !SameIgnoringCase(registered.substr(at, programFileName.size()), programFileName)) {
      continue;
    }
    WideString quoted;
    quoted.reserve(registered.size() - start + 2);
    quoted += '"';
    quoted += registered.substr(start, end - start);
    quoted += '"';
    quoted += registered.substr(end);
    return {PathQuoting::Outcome::Quoted, std::move(quoted)};
  }
  return {PathQuoting::Outcome::NotOurProgram, {}};
}

}  // namespace Sorvane::ServiceRecovery
