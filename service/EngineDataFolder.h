#pragma once

// The engine's data folder on this machine: the known folder ProgramData, wherever the
// system keeps it, with the maker's and the product's folders below it, made the service's
// own before the engine is given its path (service/DataFolderGuard.h).

#include "service/DataFolderFileSystemWin32.h"
#include "service/DataFolderGuard.h"

#include <memory>
#include <string>

namespace Sorvane::ServiceHost {

struct EngineDataFolder {
  // Empty when the folder could not be made ours: the engine is then not loaded.
  std::wstring path;
  // Holds both folders open, against renaming and deletion, for as long as the engine uses
  // them.
  std::unique_ptr<Win32DataFolderFileSystem> hold;
};

// Resolves the folder, makes it ours in `mode`, and writes every report to the event log
// (and to the standard output, for the package's install log, when `echo` is set).
EngineDataFolder SecureEngineDataFolder(DataFolderMode mode, bool echo);

}  // namespace Sorvane::ServiceHost
