#pragma once

// The engine's data folder on this machine: the known folder ProgramData, wherever the
// system keeps it, with the maker's and the product's folders below it, made the service's
// own before the engine is given its path (service/DataFolderGuard.h).

#include "service/DataFolderFileSystemWin32.h"
#include "service/DataFolderGuard.h"

#include <memory>
#include <string>

namespace Sorvane::ServiceHost {

// The exit code of the install's preparation when something that someone else made stands in
// the data folder's place and could not be moved aside; any other failure exits with 1.
inline constexpr int kForeignDataFolderKeptExitCode = 3;

struct EngineDataFolder {
  // Empty when the folder could not be made ours: the engine is then not loaded.
  std::wstring path;
  // Why it could not, in one sentence, for an install's log and a console.
  DataFolderFailure failure = DataFolderFailure::None;
  std::string failureText;
  // Holds both folders open, against renaming and deletion, for as long as the engine uses
  // them.
  std::unique_ptr<Win32DataFolderFileSystem> hold;
};

// Resolves the folder, makes it ours in `mode`, and writes every report to the event log
// (and to the standard output, for the package's install log, when `echo` is set). At a first
// install a failure is logged as the install's, which stops there.
EngineDataFolder SecureEngineDataFolder(DataFolderMode mode, bool echo);

}  // namespace Sorvane::ServiceHost
