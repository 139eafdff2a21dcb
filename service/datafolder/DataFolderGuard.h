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
// with another owner or other rights is taken back: its owner first, then everything inside,
// opened through the handle of the folder it lies in and held while it is changed, deepest
// first, left with no entries of its own, then the folder's rights, which pass down to it. A
// file that has other names elsewhere on the volume shares one descriptor with all of them,
// so its name here is removed instead. The engine is only given the path once it reaches the
// very folder that was checked.
//
// The file-system calls go through DataFolderFileSystem so that the rules here can be tried
// against every state a folder can be found in, without one.

#include "common/WideText.h"

#include <memory>
#include <optional>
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
  // Owned by SYSTEM or Administrators, whatever the DACL: how an owner that was just set is
  // seen to have been kept.
  bool ownerOurs = false;
  // The owner and DACL as found, for the event that reports a reclaim.
  std::string description;
  // The owner as found, as the file system names it, to be put back if need be.
  std::string owner;
};

// The owner a folder is given. Without SeRestorePrivilege a process may only name itself or a
// group of its token that may own objects: LocalSystem names SYSTEM, an elevated administrator
// the Administrators group, and both owners count as ours.
enum class FolderOwner { System, Administrators };

// One entry inside a folder being taken over, as its own handle shows it.
struct ChildEntry {
  EntryKind kind = EntryKind::Unopenable;
  // How many names the file has on its volume: a file with more than one shares its one
  // descriptor with every other name, wherever those lie.
  unsigned links = 1;
};

// The privileges a reclaim needs (taking ownership, writing a descriptor that the DACL does not
// grant, and listing what the DACL hides), enabled for as long as this lives and put back as
// they were after.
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
  // The owner this process may give a folder; none when it may set neither of ours.
  virtual std::optional<FolderOwner> OwnerWeMaySet() = 0;
  // Creates a real folder at `path` with the protected descriptor and `owner`, and holds it.
  virtual bool CreateFolder(const WideString& path, FolderOwner owner) = 0;
  virtual FoundRights ReadRights(const WideString& path) = 0;
  // Null when the privileges cannot be enabled.
  virtual std::unique_ptr<ReclaimPrivileges> EnableReclaimPrivileges() = 0;
  // Gives the held entry `owner` and nothing else: no access list changes, so nothing below
  // it is touched.
  virtual bool SetOwner(const WideString& path, FolderOwner owner) = 0;
  // Gives the held entry back the owner it was found with.
  virtual bool RestoreOwner(const WideString& path, const FoundRights& found) = 0;
  // Gives the held folder the protected descriptor: `owner`, the DACL we set. The file system
  // passes the inheritable entries on to everything below that does not protect its own.
  virtual bool SetRights(const WideString& path, FolderOwner owner) = 0;
  // The names inside the held folder, read through its handle.
  virtual std::optional<std::vector<WideString>> ListChildren(const WideString& folder) = 0;
  // Opens `name` inside the held `folder` through the folder's handle, on the entry itself,
  // and holds it, without delete sharing, as `folder`\`name` until the walk below is over.
  virtual ChildEntry OpenChild(const WideString& folder, const WideString& name) = 0;
  // Deletes the held child's name, never what it names: a link goes and what it points to
  // stays; a file with other names stays where those are.
  virtual bool RemoveChild(const WideString& path) = 0;
  // Gives the held child `owner` and a DACL without a single explicit entry, open to
  // inheritance: once its folder's rights are set it carries exactly what they pass on.
  virtual bool TakeOver(const WideString& path, FolderOwner owner) = 0;
  // Lets go of the children held below `folder`.
  virtual void ReleaseChildren(const WideString& folder) = 0;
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
  HardLinkRemoved,
  MovedAside,
  Reclaimed,
  NoAccessLists,  // the file system keeps no access lists: owner and rights were not judged
  Failed,
};

struct DataFolderReport {
  ReportKind kind;
  std::string text;
};

enum class DataFolderFailure {
  None,
  // Something that someone else made stands in the data folder's place and could not be
  // moved aside (a handle held open without delete sharing does that): an install must stop
  // here rather than make it ours.
  ForeignEntryNotMovedAside,
  // Anything else that left the folder not ours.
  NotMadeOurs,
};

struct DataFolderOutcome {
  // The path to give the engine; empty when the folder could not be made ours, and the
  // engine is then left unbound.
  WideString engineFolder;
  std::vector<DataFolderReport> reports;
  DataFolderFailure failure = DataFolderFailure::None;
  // The one sentence that says why, for an install's log and a console: the text of the
  // failed report.
  std::string failureText;
};

// `programData` is the known folder, `makerFolder` and `dataFolder` the names below it;
// `timeStamp` goes into the name of a folder moved aside.
DataFolderOutcome SecureDataFolder(DataFolderFileSystem& fileSystem, const WideString& programData,
                                   const WideString& makerFolder, const WideString& dataFolder,
                                   DataFolderMode mode, const WideString& timeStamp);

// Takes over everything below the held folder `folder`, which is to be given `owner` and the
// protected DACL afterwards, leaving out the names in `keep` (folders held as ours already).
// Every entry is opened through the handle of the folder it lies in, on the entry itself; a
// file with other names elsewhere on the volume loses its name here and keeps its rights.
// Reports go to `reports`; false when something could not be taken over.
bool TakeOverBelow(DataFolderFileSystem& fileSystem, const WideString& folder, FolderOwner owner,
                   const std::vector<WideString>& keep, std::vector<DataFolderReport>& reports);

}  // namespace Sorvane::ServiceHost
