#pragma once

#include "common/WideText.h"

namespace Sorvane::ServiceHost {

// The folder that holds the service executable, from the executable's full path.
// Backslash and slash both separate components; the root name (a drive such as "C:" or a
// share such as "\\server\share") and the separators after it are never stripped, so
// "C:\x.exe" yields "C:\" and a bare file name yields an empty folder. Separators are kept
// as they were written.
WideString ServiceFolderOf(WideStringView executablePath);

}  // namespace Sorvane::ServiceHost
