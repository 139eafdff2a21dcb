#pragma once

// The engine's data folder on this machine: the known folder ProgramData, wherever the
// system keeps it, with the maker's and the product's folders below it, made the service's
// own before the engine is given its path (service/datafolder/DataFolderGuard.h).

#include "service/datafolder/DataFolderFileSystemWin32.h"
#include "service/datafolder/DataFolderGuard.h"
#include "service/host/StepEcho.h"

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

// Resolves the folder, makes it ours in `mode`, and writes every report to the event log, and
// to `echo` when there is one, which also hears the outcome. At a first install a failure is
// logged as the install's, which stops there.
EngineDataFolder SecureEngineDataFolder(DataFolderMode mode, const StepEcho& echo = {});
// The same below a ProgramData the caller was given: the package's CommonAppDataFolder, where
// it then creates and locks the folders, which is the folder to prepare whatever the shell says.
EngineDataFolder SecureEngineDataFolderIn(const std::wstring& programData, DataFolderMode mode, const StepEcho& echo);

}  // namespace Sorvane::ServiceHost
