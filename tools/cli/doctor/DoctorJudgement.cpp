/*
 * Turns the answers of system queries into verdicts and readable reasons. A check builds a row
 * with its group, name and expectation, then passes it by value through one of the verdict
 * functions, which returns the finished copy. The path comparisons and the reading of access lists
 * supply the facts for that choice. Nothing here queries the system or keeps state, so each result
 * depends on the arguments alone.
 */
#include "tools/cli/doctor/DoctorJudgement.h"

#include <cstdio>
#include <map>
#include <vector>
#include <utility>

namespace Sorvane::Cli::Doctor {

CheckResult CannotTellFrom(CheckResult row, ErrorCode error, std::string_view what) {
  if (error == kErrorAccessDenied) return CannotTell(std::move(row), "needs an elevated prompt");
  return CannotTell(std::move(row), std::string(what) + " failed with error " + std::to_string(error));
}

CheckResult Ok(CheckResult row, std::string found) {
  row.verdict = Verdict::Ok;
  row.found = std::move(found);
  row.advice.clear();
  return row;
}

CheckResult Problem(CheckResult row, std::string found, std::string fix) {
  row.verdict = Verdict::Problem;
  row.found = std::move(found);
  row.advice = std::move(fix);
  return row;
}

// Leaves `found` as the caller set it, and the reason goes into `advice`.
CheckResult CannotTell(CheckResult row, std::string reason) {
  row.verdict = Verdict::CannotTell;
  row.advice = std::move(reason);
  return row;
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// At least one character stays, so "\" remains "\". "C:\" becomes "C:", which is fine for
// comparing but not for opening.
std::string_view WithoutTrailingSeparator(std::string_view path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return path;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool SamePath(std::string_view a, std::string_view b) {
  return EqualIgnoringCase(WithoutTrailingSeparator(a), WithoutTrailingSeparator(b));
}

bool IsInside(std::string_view path, std::string_view folder) {
  folder = WithoutTrailingSeparator(folder);
  return path.size() > folder.size() + 1 && EqualIgnoringCase(path.substr(0, folder.size()), folder) &&
         path[folder.size()] == '\\';
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

std::string OtherWriters(const SecurityAnswer& security, std::uint32_t rights, const std::string& serviceSid) {
  // A missing list lets everyone in, while a list that is present but empty grants nothing and
  // yields an empty text.
  if (!security.daclPresent) return "everyone (no access list)";
  constexpr char kEveryone[] = "S-1-1-0";
  constexpr std::uint8_t kInheritOnly = 0x08;
  std::map<std::string, std::uint32_t> denied;
  std::map<std::string, std::uint32_t> granted;
  std::vector<std::string> order;  // as the entries name them, each once
  for (const AccessEntry& entry : security.dacl) {
    // Such an entry applies only to what is created below the folder, not to the folder itself.
    if (entry.flags & kInheritOnly) continue;
    if (entry.kind == AccessEntry::Kind::Deny) {
      denied[entry.sid] |= entry.mask & rights;
      continue;
    }
    if (entry.kind != AccessEntry::Kind::Allow) continue;
    if (entry.sid == kSidSystem || entry.sid == kSidAdministrators || entry.sid == kSidTrustedInstaller ||
        (!serviceSid.empty() && entry.sid == serviceSid)) {
      continue;
    }
    // With 0x2 denied to Everyone earlier, an entry allowing 0x6 counts as 0x4. A denial that
    // comes later takes nothing back.
    const std::uint32_t allowed = entry.mask & rights & ~denied[entry.sid] & ~denied[kEveryone];
    if (allowed == 0) continue;
    if (!granted.count(entry.sid)) order.push_back(entry.sid);
    granted[entry.sid] |= allowed;
  }
  std::string text;
  for (const std::string& sid : order) text += (text.empty() ? "" : ", ") + sid + " (" + Hex(granted[sid]) + ")";
  return text;
}

std::string AccessListsNotKept(const SecurityProbeAnswer& probe) {
  if (probe.error != kNoError) {
    return "a scratch folder could not be given an access list and read back (error " + std::to_string(probe.error) +
           ")";
  }
  if (probe.readBack == probe.given) return {};
  return "the file system does not keep access lists: a scratch folder given " + probe.given + " reads back " +
         probe.readBack;
}

}  // namespace Sorvane::Cli::Doctor
