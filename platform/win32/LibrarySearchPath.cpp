/*
 * Hands the folder, or null for the default order, to SetDllDirectoryW.
 */
#include "common/WideText.h"

#include <windows.h>

namespace Sorvane::Platform::Detail {

void ApplyLibrarySearchFolder(const WideChar* folder) { SetDllDirectoryW(folder); }

}  // namespace Sorvane::Platform::Detail
