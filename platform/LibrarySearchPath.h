#pragma once

#include "common/WideText.h"

namespace Sorvane::Platform {

// Puts `folder` into the process's library search order (SetDllDirectoryW on Windows);
// null restores the default order. Process-wide: callers serialise around it.
void SetLibrarySearchFolder(const WideString* folder);

// The folder last set and not yet restored, or empty. Lets the native tests see what the
// engine loading did with the search path.
WideString CurrentLibrarySearchFolder();

}  // namespace Sorvane::Platform
