// The folders the service runs from, reads and writes, and where a library it loads could be
// looked for.

#include "tools/cli/doctor/DoctorChecks.h"
#include "tools/cli/doctor/DoctorJudgement.h"

#include <optional>
#include <string>

namespace Sorvane::Cli::Doctor {
namespace {

constexpr char kFolders[] = "Folders";
constexpr char kLibrarySearch[] = "Library search";

// Windows gives the one error when the last part of a path is absent, the other when a folder
// before it is.
bool Missing(ErrorCode error) { return error == kErrorFileNotFound || error == kErrorPathNotFound; }

// One probe a run: whether access lists can be judged here at all.
class AccessListGate {
 public:
  // Only a reference is kept, so the queries have to outlive the gate.
  explicit AccessListGate(Queries& system) : queries(system) {}

  // Empty when they can be; otherwise why not.
  const std::string& Reason() {
    // The optional tells "not probed yet" from "probed, and lists are kept", which is an empty
    // string. The probe waits for the first caller that needs it.
    if (!reason) reason = AccessListsNotKept(queries.ProbeFileSecurity());
    return *reason;
  }

 private:
  Queries& queries;
  std::optional<std::string> reason;
};

enum class Owners { AsExpected, SystemOrAdministrators };

// Compares the whole descriptor as text, so an additional entry or another order of entries is a
// problem even where the effect is the same.
CheckResult ExactRights(Queries& queries, AccessListGate& gate, const char* name, const std::string& folder,
                        const std::string& expected, const std::string& fix, Owners owners = Owners::AsExpected) {
  // The data folders are made by whoever prepares them: LocalSystem names SYSTEM, an elevated
  // administrator running the install script the Administrators group. The service takes both.
  const std::string otherOwner = "O:BA" + expected.substr(expected.rfind("O:SY", 0) == 0 ? 4 : expected.size());
  // Swaps only the owner: O:SYG:SYD:... becomes O:BAG:SYD:... When `expected` does not start with
  // O:SY, otherOwner is the bare "O:BA", four characters, and no second owner is accepted.
  const bool either = owners == Owners::SystemOrAdministrators && otherOwner.size() > 4;
  CheckResult row{kFolders, name, folder + ": " + expected + (either ? ", or owned by Administrators" : ""), {}, {}, {}};
  const SecurityAnswer answer = queries.FileSecurity(folder);
  if (Missing(answer.error)) return Problem(row, "missing", fix);
  if (answer.error != kNoError) return CannotTellFrom(row, answer.error, "reading the folder's access list");
  // Set before the gate is asked, because CannotTell leaves `found` alone and the row then still
  // shows what was read.
  row.found = answer.sddl;
  // Has to come before the comparison: where the file system drops access lists, a mismatch says
  // nothing about the installation.
  if (!gate.Reason().empty()) return CannotTell(row, gate.Reason());
  if (answer.sddl == expected || (either && answer.sddl == otherOwner)) return Ok(row, answer.sddl);
  return Problem(row, answer.sddl, fix);
}

// The owner matters apart from the entries, since Windows normally lets an object's owner rewrite
// its access list.
bool AdministrativeOwner(const std::string& sid) {
  return sid == kSidSystem || sid == kSidAdministrators || sid == kSidTrustedInstaller;
}

constexpr char kNoOtherWriter[] = "no write for any account but SYSTEM, Administrators, TrustedInstaller and the service's";

// Judges by effect and not by text, unlike ExactRights: whatever the list looks like, it passes
// when the owner is administrative and OtherWriters names nobody.
CheckResult InstallFolderRights(Queries& queries, AccessListGate& gate, const Expectations& e) {
  CheckResult row{kFolders, "install folder",
                  e.installFolder + ": owned by SYSTEM, Administrators or TrustedInstaller; " + kNoOtherWriter, {}, {}, {}};
  const SecurityAnswer answer = queries.FileSecurity(e.installFolder);
  if (Missing(answer.error)) return Problem(row, "missing", e.reinstallFix);
  if (answer.error != kNoError) return CannotTellFrom(row, answer.error, "reading the folder's access list");
  row.found = answer.sddl;
  if (!gate.Reason().empty()) return CannotTell(row, gate.Reason());
  const std::string writers = OtherWriters(answer, kFolderWriteRights, e.serviceSid);
  // The owner is judged before the writers, so a folder that fails on both counts is reported by
  // its owner.
  if (!AdministrativeOwner(answer.owner)) return Problem(row, "owned by " + answer.owner + ": " + answer.sddl, e.reinstallFix);
  if (!writers.empty()) return Problem(row, "write for " + writers + ": " + answer.sddl, e.reinstallFix);
  return Ok(row, answer.sddl);
}

// Each folder from the drive down to `path`, so that a link anywhere on the way is found: the
// service would follow it wherever it points.
CheckResult NoLinkOnPath(Queries& queries, const std::string& path) {
  CheckResult row{kFolders, "no link on the data folder's path", "no folder from " + path.substr(0, 3) +
                  " down to " + path + " is a link", {}, {}, {}};
  // The search starts at index 3, past the root "C:\". For C:\ProgramData\Maker the steps are
  // C:\ProgramData and then the whole path, where no separator is left and the loop ends.
  for (auto separator = path.find('\\', 3);; separator = path.find('\\', separator + 1)) {
    const std::string step = separator == std::string::npos ? path : path.substr(0, separator);
    const PathAttributesAnswer answer = queries.PathAttributes(step);
    // Nothing can exist below a missing folder, so the walk may stop here with a good verdict.
    if (Missing(answer.error)) return Ok(row, "no link; " + step + " does not exist");
    if (answer.error != kNoError) return CannotTellFrom(row, answer.error, "reading " + step + "'s attributes");
    if (answer.reparsePoint) {
      return Problem(row, step + " is a link",
                     "remove the link " + step + ", then reinstall the package as an administrator");
    }
    if (separator == std::string::npos) return Ok(row, "no link");
  }
}

// Looks at the entries only, not at the owner. `fix` is for wrong rights; a folder that is missing
// gets the reinstall advice instead.
CheckResult NotWritableByUsers(Queries& queries, AccessListGate& gate, const char* name, const std::string& folder,
                               const std::string& fix, const Expectations& e) {
  CheckResult row{kLibrarySearch, name, folder + ": " + kNoOtherWriter, {}, {}, {}};
  const SecurityAnswer answer = queries.FileSecurity(folder);
  if (Missing(answer.error)) return Problem(row, "missing", e.reinstallFix);
  if (answer.error != kNoError) return CannotTellFrom(row, answer.error, "reading the folder's access list");
  if (!gate.Reason().empty()) {
    row.found = answer.sddl;
    return CannotTell(row, gate.Reason());
  }
  const std::string writers = OtherWriters(answer, kFolderWriteRights, e.serviceSid);
  if (writers.empty()) return Ok(row, "no write for other accounts");
  return Problem(row, "write for " + writers + ": " + answer.sddl, fix);
}

// Windows searches the PATH folders for a library asked for by bare name and not found earlier, so
// whoever can write to one of them could supply that library. One row covers the whole PATH.
CheckResult SystemPath(Queries& queries, AccessListGate& gate, const Expectations& e) {
  constexpr char kKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  CheckResult row{kLibrarySearch, "system PATH",
                  "no folder on the system PATH writable by accounts other than SYSTEM, Administrators and "
                  "TrustedInstaller", {}, {}, {}};
  const TextAnswer path = queries.MachineRegistryText(kKey, "Path");
  if (path.error != kNoError) return CannotTellFrom(row, path.error, "reading the system PATH");
  if (!gate.Reason().empty()) return CannotTell(row, gate.Reason());
  std::string writable;
  std::string unreadable;
  std::size_t folders = 0;
  // Start moves past each semicolon, so the loop always ends. "A;;B" gives A, an empty part that
  // is skipped, and B; start is then 5, beyond the size of 4. An empty PATH gives one empty part
  // and a count of 0.
  for (std::size_t start = 0; start <= path.text.size();) {
    auto end = path.text.find(';', start);
    if (end == std::string::npos) end = path.text.size();
    const std::string folder = path.text.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    ++folders;
    const SecurityAnswer answer = queries.FileSecurity(folder);
    // A folder that does not exist is passed over, though it has already been counted.
    if (Missing(answer.error)) continue;
    // One unreadable folder does not end the loop: the rest are still judged, and the failures are
    // gathered for the verdict below.
    if (answer.error != kNoError) {
      unreadable += (unreadable.empty() ? "" : ", ") + folder + " (error " + std::to_string(answer.error) + ")";
    } else if (const std::string writers = OtherWriters(answer, kFolderWriteRights, e.serviceSid); !writers.empty()) {
      writable += (writable.empty() ? "" : "; ") + folder + " by " + writers;
    }
  }
  // A writable folder is certain whatever could not be read, so it decides the verdict first. Only
  // when there is none do unreadable folders turn the row into "cannot tell".
  if (!writable.empty()) {
    return Problem(row, "writable: " + writable,
                   "take those accounts' write access away from these folders, or remove them from the system PATH");
  }
  if (!unreadable.empty()) {
    row.found = "none of the others writable by other accounts";
    return CannotTell(row, "could not read the access list of " + unreadable);
  }
  return Ok(row, "none of its " + std::to_string(folders) + " folders writable by other accounts");
}

}  // namespace

// The rows appear in the order of the braces, which is also the order the checks run in. All the
// access-list checks here share one gate, so at most one scratch probe is made for them.
std::vector<CheckResult> CheckFolders(Queries& queries, const Expectations& e) {
  AccessListGate gate(queries);
  // The service sets the rights of its log and data folders each time it starts.
  const std::string restart = "sc stop " + e.serviceName + " & sc start " + e.serviceName +
                              " (as an administrator: the service sets these rights when it starts)";
  return {
      InstallFolderRights(queries, gate, e),
      ExactRights(queries, gate, "LOG folder", e.logFolder, e.folderSecurity, restart),
      ExactRights(queries, gate, "maker's data folder", e.dataVendorFolder, e.folderSecurity, e.reinstallFix,
                  Owners::SystemOrAdministrators),
      ExactRights(queries, gate, "data folder", e.dataFolder, e.folderSecurity, restart, Owners::SystemOrAdministrators),
      NoLinkOnPath(queries, e.dataFolder),
  };
}

// Has a gate of its own, so a run of both folder groups can probe twice.
std::vector<CheckResult> CheckLibrarySearch(Queries& queries, const Expectations& e) {
  AccessListGate gate(queries);
  return {
      NotWritableByUsers(queries, gate, "service's folder", e.installFolder, e.reinstallFix, e),
      NotWritableByUsers(queries, gate, "data folder", e.dataFolder,
                         "sc stop " + e.serviceName + " & sc start " + e.serviceName +
                             " (as an administrator: the service sets these rights when it starts)", e),
      SystemPath(queries, gate, e),
  };
}

}  // namespace Sorvane::Cli::Doctor
