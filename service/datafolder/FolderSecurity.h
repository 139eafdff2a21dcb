#pragma once

// The rights of the folders that the LocalSystem service writes into and its engine reads
// from. The package and the install script set them too; the service sets them again at every
// start, before it binds the engine, so that a folder that someone else made or that the
// engine made again after an administrator deleted it is never read with the rights it
// inherited from ProgramData.

#include <windows.h>

#include <string>

namespace Sorvane::ServiceHost {

enum class MissingFolder { Create, Skip };

// Gives `folder` the security descriptor `sddl` (its owner and its DACL, protected from
// inheritance), creating it and the folders above it first when asked to. Refuses a folder
// that is a link, or that resolves to another path through a link above it, since the rights
// would land wherever the link points. Returns ERROR_SUCCESS when the rights are set,
// ERROR_FILE_NOT_FOUND for a missing folder that is to be skipped, else the Windows error.
DWORD SecureFolder(const std::wstring& folder, const wchar_t* sddl, MissingFolder missing);

}  // namespace Sorvane::ServiceHost
