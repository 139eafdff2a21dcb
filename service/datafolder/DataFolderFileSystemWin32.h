#pragma once

// The data folder's file-system calls on Windows: every folder is opened on the entry itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and held open without FILE_SHARE_DELETE for as long as this
// object lives, so that neither folder can be renamed away or deleted while the engine uses
// it; what is done to a folder is done through a handle that is checked to be the held one,
// compared on the file system's identity of the two.

#include "platform/win32/UniqueHandle.h"
#include "service/datafolder/DataFolderGuard.h"

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Sorvane::ServiceHost {

class Win32DataFolderFileSystem final : public DataFolderFileSystem {
 public:
  // `sddl`: the descriptor that the folders are given, and against which they are judged.
  explicit Win32DataFolderFileSystem(const wchar_t* sddl);

  EntryKind Open(const WideString& path) override;
  bool RemoveLink(const WideString& path) override;
  std::optional<FolderOwner> OwnerWeMaySet() override;
  bool CreateFolder(const WideString& path, FolderOwner owner) override;
  FoundRights ReadRights(const WideString& path) override;
  std::unique_ptr<ReclaimPrivileges> EnableReclaimPrivileges() override;
  bool SetOwner(const WideString& path, FolderOwner owner) override;
  bool RestoreOwner(const WideString& path, const FoundRights& found) override;
  bool SetRights(const WideString& path, FolderOwner owner) override;
  std::optional<std::vector<WideString>> ListChildren(const WideString& folder) override;
  ChildEntry OpenChild(const WideString& folder, const WideString& name) override;
  bool RemoveChild(const WideString& path) override;
  bool TakeOver(const WideString& path, FolderOwner owner) override;
  void ReleaseChildren(const WideString& folder) override;
  bool MoveAside(const WideString& path, const WideString& newName) override;
  bool ReachesHeldFolder(const WideString& path) override;
  std::string LastError() override;

  // What the file system takes for one file or folder: its volume and its number there.
  struct Identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  struct Held {
    Win32::UniqueFileHandle handle;
    Identity identity;
    // The name is a link, yet the handle is on what it points to.
    bool throughLink = false;
    // A folder opened inside another: the same folder once more, to be read.
    Win32::UniqueFileHandle lister;
  };

  // The entry itself, opened so that nobody can rename or delete it while the handle lives.
  static Win32::UniqueFileHandle Pin(const WideString& path);
  // Lets go of the held entry and opens it again with the right to delete it; invalid when
  // that cannot be done without following a link, or when it is no longer the held entry.
  Win32::UniqueFileHandle OpenForDeletion(const WideString& path);
  // Opens the held entry at `path` once more with `access`, for one call; invalid when it
  // cannot be opened or is not the held entry.
  Win32::UniqueFileHandle Reopen(const WideString& path, DWORD access);
  // The held folder or child at `path`, or null.
  Held* Find(const WideString& path);
  bool Failed(const char* call);
  bool Failed(const char* call, DWORD error);

  const wchar_t* const sddl;
  std::map<WideString, Held> held;
  // What a walk below a held folder opened, by path, held until it lets go of them.
  std::map<WideString, Held> children;
  // Whether the folder listing named each child a link, by path: Wine opens what a link points
  // to even when asked for the link itself, and only the listing still tells.
  std::map<WideString, bool> listedAsLink;
  std::string lastError;
};

}  // namespace Sorvane::ServiceHost
