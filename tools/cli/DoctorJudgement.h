#pragma once

// What the doctor's checks share: how an error becomes a verdict, how paths compare, and who
// may write through an access list.

#include "tools/cli/DoctorChecks.h"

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

// Of the rights in `rights`, those that a standard user's token (Everyone, Authenticated
// Users, Interactive, Users) is granted by `security`, entry by entry in order as the
// system's access check goes: the first entry that names a right decides it. A null access
// list grants all of them.
std::uint32_t RightsOfStandardUsers(const SecurityAnswer& security, std::uint32_t rights);

// What the scratch-folder probe says about checking access lists here: empty when the file
// system keeps what it is given, otherwise the reason for "cannot tell here".
std::string AccessListsNotKept(const SecurityProbeAnswer& probe);

}  // namespace Sorvane::Cli::Doctor
