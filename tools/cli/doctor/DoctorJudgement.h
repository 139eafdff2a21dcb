#pragma once

// What the doctor's checks share: how an error becomes a verdict, how paths compare, and who
// may write through an access list.

#include "tools/cli/doctor/DoctorChecks.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Sorvane::Cli::Doctor {

// A query that failed: "cannot tell here", with the error as the reason. Access denied is
// what a standard user meets where an administrator would have been answered.
CheckResult CannotTellFrom(CheckResult row, ErrorCode error, std::string_view what);

CheckResult Ok(CheckResult row, std::string found);
CheckResult Problem(CheckResult row, std::string found, std::string fix);
CheckResult CannotTell(CheckResult row, std::string reason);

// Names as Windows compares file names here: the case of ASCII letters does not matter.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Windows paths: the case of ASCII letters does not matter, and neither does a trailing
// backslash.
bool SamePath(std::string_view a, std::string_view b);
// Whether `path` lies inside `folder` (not the folder itself).
bool IsInside(std::string_view path, std::string_view folder);

std::string Hex(std::uint32_t value);

// The fix for what only the package puts right.
inline constexpr char kReinstallFix[] =
    "reinstall the package as an administrator (msiexec /i SorvaneVelmora-<version>-x64.msi)";

// The well-known accounts the checks name.
inline constexpr char kSidSystem[] = "S-1-5-18";
inline constexpr char kSidAdministrators[] = "S-1-5-32-544";
inline constexpr char kSidTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The rights through which a folder's content can be added to, replaced or re-permitted:
// what planting a file or a link in it takes.
inline constexpr std::uint32_t kFolderWriteRights =
    0x2 /*FILE_ADD_FILE*/ | 0x4 /*FILE_ADD_SUBDIRECTORY*/ | 0x40 /*FILE_DELETE_CHILD*/ | 0x10000 /*DELETE*/ |
    0x40000 /*WRITE_DAC*/ | 0x80000 /*WRITE_OWNER*/ | 0x10000000 /*GENERIC_ALL*/ | 0x40000000 /*GENERIC_WRITE*/;

// Who besides the system's own accounts (SYSTEM, Administrators, TrustedInstaller and
// `serviceSid`, when known) `security` lets use any of `rights`: each such SID with the
// rights, "S-1-5-21-...-1001 (0x6), S-1-5-32-545 (0x2)", or "everyone (no access list)";
// empty when nobody else. The access check matches an entry against every SID in a token, so
// an entry for one particular account lets that account in as surely as one for Users lets
// every user in. Entries count in order, as the access check reads them: a right denied to
// the same SID or to Everyone before it is allowed is not granted by the later entry.
std::string OtherWriters(const SecurityAnswer& security, std::uint32_t rights, const std::string& serviceSid);

// What the scratch-folder probe says about checking access lists here: empty when the file
// system keeps what it is given, otherwise the reason for "cannot tell here".
std::string AccessListsNotKept(const SecurityProbeAnswer& probe);

}  // namespace Sorvane::Cli::Doctor
