#pragma once

// Makes the engine's data folder, and the maker's folder above it, the service's own before
// the LocalSystem engine reads from it or writes into it.
//
// Both folders lie below ProgramData, where any local user may create a folder and then owns
// it. Whoever owns the maker's folder may rename the data folder away and put a folder of
// their own, or a link, in its place; a link in place of either folder sends the engine's
// writes wherever it points. So both are opened on the entries themselves, never through a
// link, and held open while the engine runs (the Win32 side denies their deletion and
// renaming for that time); a link is removed and a real folder made in its place; a folder
// with another owner or other rights is taken back. The engine is only given the path once
// it reaches the very folder that was checked.
//
// The file-system calls go through DataFolderFileSystem so that the rules here can be tried
// against every state a folder can be found in, without one.

#include "common/WideText.h"

#include <memory>
#include <string>
#include <vector>

namespace Sorvane::ServiceHost {

// What lies at one step of the path, seen on the entry itself.
enum class EntryKind {
  Missing,
  Folder,
  Link,        // a symbolic link, a junction or any other reparse point
  NotAFolder,  // a file
  Unopenable,  // there, but it cannot be opened at all
};

enum class RightsVerdict {
  Ours,        // owned by SYSTEM or Administrators, with exactly the protected DACL we set
  Foreign,     // any other owner or DACL
  Unreadable,  // the descriptor cannot be read: the DACL shuts SYSTEM out
};

struct FoundRights {
  RightsVerdict verdict = RightsVerdict::Unreadable;
  // The owner and DACL as found, for the event that reports a reclaim.
  std::string description;
};

// The two privileges a reclaim needs (taking ownership, and writing a descriptor that the
// DACL does not grant), enabled for as long as this lives and put back as they were after.
class ReclaimPrivileges {
 public:
  virtual ~ReclaimPrivileges() = default;
};

class DataFolderFileSystem {
 public:
  virtual ~DataFolderFileSystem() = default;

  // Opens the entry at `path` itself, never what a link there points to, and keeps it open
  // for the rest of this object's life. Every call below acts on the entry held for `path`.
  virtual EntryKind Open(const WideString& path) = 0;
  // Deletes the held link itself; what it points to is not touched.
  virtual bool RemoveLink(const WideString& path) = 0;
  // Creates a real folder at `path` with the protected descriptor and holds it open.
  virtual bool CreateFolder(const WideString& path) = 0;
  virtual FoundRights ReadRights(const WideString& path) = 0;
  // Null when the privileges cannot be enabled.
  virtual std::unique_ptr<ReclaimPrivileges> EnableReclaimPrivileges() = 0;
  // Gives the held folder the protected descriptor: owner SYSTEM, the DACL we set. The file
  // system passes inheritable entries on to what lies inside.
  virtual bool SetRights(const WideString& path) = 0;
  // Takes ownership of everything below the held folder, never following a link inside.
  virtual bool TakeOwnershipBelow(const WideString& path) = 0;
  // Renames the held entry to `newName` beside itself and lets go of it.
  virtual bool MoveAside(const WideString& path, const WideString& newName) = 0;
  // True when `path`, opened as the engine will open it, reaches the held folder: compared on
  // the file system's identity of the two, never on path text.
  virtual bool ReachesHeldFolder(const WideString& path) = 0;
  // The failure of the last call that returned false, for the reports.
  virtual std::string LastError() = 0;
};

enum class DataFolderMode {
  // Every start of the service: links are removed and owner and rights reset, but no data
  // is moved, since an upgrade or a reinstall must find the engine's state where it was.
  ServiceStart,
  // The package's first install, no earlier version present: a data folder that is not
  // ours was made by someone else before the product ever owned it, and is moved aside.
  FirstInstall,
};

enum class ReportKind {
  LinkRemoved,
  MovedAside,
  Reclaimed,
  NoAccessLists,  // the file system keeps no access lists: owner and rights were not judged
  Failed,
};

struct DataFolderReport {
  ReportKind kind;
  std::string text;
};

struct DataFolderOutcome {
  // The path to give the engine; empty when the folder could not be made ours, and the
  // engine is then left unbound.
  WideString engineFolder;
  std::vector<DataFolderReport> reports;
};

// `programData` is the known folder, `makerFolder` and `dataFolder` the names below it;
// `timeStamp` goes into the name of a folder moved aside.
DataFolderOutcome SecureDataFolder(DataFolderFileSystem& fileSystem, const WideString& programData,
                                   const WideString& makerFolder, const WideString& dataFolder,
                                   DataFolderMode mode, const WideString& timeStamp);

}  // namespace Sorvane::ServiceHost
