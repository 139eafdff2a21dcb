#include "service/datafolder/DataFolderFileSystemWin32.h"

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace Sorvane::ServiceHost {
namespace {

using Win32::UniqueFileHandle;
using Win32::UniqueHandle;
using Win32::UniqueLocalMemory;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Never through a link; folders need the backup flag to be opened at all, and it is what lets
// the enabled privileges grant what the DACL does not.
constexpr DWORD kEntryItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

using Identity = Win32DataFolderFileSystem::Identity;

bool IdentityOf(HANDLE handle, Identity& identity, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  if (attributes != nullptr) *attributes = information.dwFileAttributes;
  return true;
}

// The descriptor that the folders get, made once per call from the SDDL, with the owner that
// this process may set in place of the one the SDDL names.
struct Descriptor {
  Descriptor(const wchar_t* sddl, FolderOwner folderOwner) {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, nullptr)) return;
    memory.Reset(made);
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    DWORD size = sizeof(ownerSid);
    if (!GetSecurityDescriptorDacl(made, &present, &dacl, &defaulted) || !present ||
        !CreateWellKnownSid(folderOwner == FolderOwner::System ? WinLocalSystemSid : WinBuiltinAdministratorsSid,
                            nullptr, ownerSid, &size) ||
        !InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&absolute, ownerSid, FALSE) || !SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE) ||
        !SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      dacl = nullptr;
      return;
    }
    owner = ownerSid;
  }
  // The DACL alone, for judging what is found.
  explicit Descriptor(const wchar_t* sddl) : Descriptor(sddl, FolderOwner::System) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool Valid() const { return owner != nullptr && dacl != nullptr; }

  UniqueLocalMemory memory;
  alignas(DWORD) unsigned char ownerSid[SECURITY_MAX_SID_SIZE] = {};
  SECURITY_DESCRIPTOR absolute{};
  PSID owner = nullptr;
  PACL dacl = nullptr;
};

std::vector<const ACE_HEADER*> Entries(const ACL* acl) {
  std::vector<const ACE_HEADER*> entries;
  if (acl == nullptr) return entries;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(const_cast<ACL*>(acl), i, &entry)) entries.push_back(static_cast<const ACE_HEADER*>(entry));
  }
  return entries;
}

bool SameEntry(const ACE_HEADER* a, const ACE_HEADER* b) {
  return a->AceType == b->AceType && a->AceFlags == b->AceFlags && a->AceSize == b->AceSize &&
         std::memcmp(a, b, a->AceSize) == 0;
}

// Exactly the entries we set, in any order, and no others.
bool SameEntries(const ACL* found, const ACL* wanted) {
  const std::vector<const ACE_HEADER*> have = Entries(found);
  const std::vector<const ACE_HEADER*> want = Entries(wanted);
  if (have.size() != want.size()) return false;
  std::vector<bool> used(have.size(), false);
  for (const ACE_HEADER* entry : want) {
    bool matched = false;
    for (std::size_t i = 0; i < have.size() && !matched; ++i) {
      if (!used[i] && SameEntry(have[i], entry)) used[i] = matched = true;
    }
    if (!matched) return false;
  }
  return true;
}

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.resize(static_cast<std::size_t>(size - 1));
  return result;
}

// The privileges of the process token, enabled in the constructor and put back as they were.
class TokenPrivileges final : public ReclaimPrivileges {
 public:
  TokenPrivileges() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) return;
    token.Reset(opened);
    struct {
      DWORD count;
      LUID_AND_ATTRIBUTES privileges[3];
    } wanted{};
    wanted.count = 3;
    // Backup opens and lists what the DACL hides, so that the walk below sees every entry.
    if (!LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &wanted.privileges[0].Luid) ||
        !LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &wanted.privileges[1].Luid) ||
        !LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &wanted.privileges[2].Luid)) {
      return;
    }
    for (LUID_AND_ATTRIBUTES& privilege : wanted.privileges) privilege.Attributes = SE_PRIVILEGE_ENABLED;
    DWORD size = sizeof(previous);
    const BOOL adjusted = AdjustTokenPrivileges(token.Get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted),
                                                sizeof(previous), reinterpret_cast<TOKEN_PRIVILEGES*>(&previous), &size);
    // The call succeeds when the token lacks one of them, and says so only in the last error.
    const DWORD error = GetLastError();
    if (!adjusted) return;
    restore = true;
    enabled = error == ERROR_SUCCESS;
  }
  ~TokenPrivileges() override {
    if (restore) {
      SORVANE_CLEANUP(
          AdjustTokenPrivileges(token.Get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous), 0, nullptr, nullptr));
    }
  }
  TokenPrivileges(const TokenPrivileges&) = delete;
  TokenPrivileges& operator=(const TokenPrivileges&) = delete;

  bool Enabled() const { return enabled; }

 private:
  UniqueHandle token;
  struct {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[3];
  } previous{};
  bool restore = false;
  bool enabled = false;
};

// Whether the token holds `sid` as a group that it may make the owner of what it creates.
bool MayOwnAs(HANDLE token, WELL_KNOWN_SID_TYPE sid) {
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const DWORD attributes = groups->Groups[i].Attributes;
    if (IsWellKnownSid(groups->Groups[i].Sid, sid) && (attributes & SE_GROUP_OWNER) && (attributes & SE_GROUP_ENABLED) &&
        !(attributes & SE_GROUP_USE_FOR_DENY_ONLY)) {
      return true;
    }
  }
  return false;
}

// NTSTATUS to the Windows error that the reports name.
DWORD ErrorOf(NTSTATUS status) {
  using ToError = ULONG(WINAPI*)(NTSTATUS);
  static const auto convert =
      reinterpret_cast<ToError>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
  return convert != nullptr ? convert(status) : ERROR_GEN_FAILURE;
}

}  // namespace

Win32DataFolderFileSystem::Win32DataFolderFileSystem(const wchar_t* descriptor) : sddl(descriptor) {}

bool Win32DataFolderFileSystem::Failed(const char* call) { return Failed(call, GetLastError()); }

bool Win32DataFolderFileSystem::Failed(const char* call, DWORD error) {
  lastError = std::string(call) + " failed with " + std::to_string(error);
  return false;
}

std::string Win32DataFolderFileSystem::LastError() { return lastError; }

EntryKind Win32DataFolderFileSystem::Open(const WideString& path) {
  held.erase(path);
  UniqueFileHandle handle = Pin(path);
  if (!handle && (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_ACCESS_DENIED)) {
    // Someone holds it open with the right to delete it (a handle opened before it became
    // ours), or its DACL does not let SYSTEM list it. It is judged all the same, and held once
    // its rights are ours again.
    handle.Reset(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                             kEntryItself, nullptr));
  }
  if (!handle) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
    Failed("CreateFile", error);
    return EntryKind::Unopenable;
  }
  Held entry;
  DWORD attributes = 0;
  if (!IdentityOf(handle.Get(), entry.identity, &attributes)) {
    Failed("GetFileInformationByHandle");
    return EntryKind::Unopenable;
  }
  entry.handle = std::move(handle);
  // The name itself may be a link that the file system opened through all the same (Wine does
  // so with its host's symbolic links). Then the handle is on what the link points to, and
  // nothing may be done through it.
  const DWORD named = GetFileAttributesW(path.c_str());
  entry.throughLink = !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && named != INVALID_FILE_ATTRIBUTES &&
                      (named & FILE_ATTRIBUTE_REPARSE_POINT);
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || entry.throughLink;
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  held[path] = std::move(entry);
  if (link) return EntryKind::Link;
  return folder ? EntryKind::Folder : EntryKind::NotAFolder;
}

UniqueFileHandle Win32DataFolderFileSystem::Pin(const WideString& path) {
  // Without FILE_SHARE_DELETE: for as long as the handle is held nobody can rename or delete
  // the entry, so the path keeps naming what was checked. Sharing is only enforced against a
  // handle that may read or write, hence the right to list; it stands in the way of nobody
  // who only reads or writes.
  return UniqueFileHandle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kEntryItself,
                                      nullptr));
}

UniqueFileHandle Win32DataFolderFileSystem::OpenForDeletion(const WideString& path) {
  const auto entry = held.find(path);
  if (entry == held.end()) {
    Failed("OpenForDeletion", ERROR_INVALID_HANDLE);
    return {};
  }
  if (entry->second.throughLink) {
    // Deleting or renaming through such a handle would delete or move what the link points to.
    lastError = "this file system opens what a link points to even when asked for the link itself, so it cannot "
                "be removed or moved without following it";
    return {};
  }
  // The held handle denies deletion to everyone, this process too: it makes way, and the entry
  // opened in its place must be the very one it held.
  const Identity identity = entry->second.identity;
  held.erase(entry);
  UniqueFileHandle handle(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kEntryItself,
                                      nullptr));
  if (!handle) {
    Failed("CreateFile");
    return {};
  }
  Identity found;
  if (!IdentityOf(handle.Get(), found) || !(found == identity)) {
    Failed("OpenForDeletion", ERROR_CANT_ACCESS_FILE);
    return {};
  }
  return handle;
}

bool Win32DataFolderFileSystem::RemoveLink(const WideString& path) {
  const UniqueFileHandle link = OpenForDeletion(path);
  if (!link) return false;
  // The link itself goes when its handle closes; what it points to is never opened.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(link.Get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
    return Failed("SetFileInformationByHandle");
  }
  return true;
}

std::optional<FolderOwner> Win32DataFolderFileSystem::OwnerWeMaySet() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
    Failed("OpenProcessToken");
    return std::nullopt;
  }
  const UniqueHandle token(opened);
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (GetTokenInformation(token.Get(), TokenUser, buffer, sizeof(buffer), &size) &&
      IsWellKnownSid(reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid)) {
    return FolderOwner::System;
  }
  // An elevated administrator's token holds the group, enabled and allowed to own objects; a
  // filtered one holds it for denying only, and may not name it.
  if (MayOwnAs(token.Get(), WinBuiltinAdministratorsSid)) return FolderOwner::Administrators;
  Failed("OwnerWeMaySet", ERROR_INVALID_OWNER);
  return std::nullopt;
}

bool Win32DataFolderFileSystem::CreateFolder(const WideString& path, FolderOwner owner) {
  Descriptor wanted(sddl, owner);
  if (!wanted.Valid()) return Failed("ConvertStringSecurityDescriptorToSecurityDescriptor", ERROR_INVALID_SECURITY_DESCR);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &wanted.absolute, FALSE};
  // Never over something that appeared in the meantime: that is judged at the next start.
  if (!CreateDirectoryW(path.c_str(), &attributes)) return Failed("CreateDirectory");
  if (Open(path) != EntryKind::Folder) return Failed("CreateDirectory", ERROR_DIRECTORY);
  return true;
}

UniqueFileHandle Win32DataFolderFileSystem::Reopen(const WideString& path, DWORD access) {
  const auto entry = held.find(path);
  if (entry == held.end()) {
    Failed("Reopen", ERROR_INVALID_HANDLE);
    return {};
  }
  UniqueFileHandle handle(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, kEntryItself, nullptr));
  if (!handle) {
    Failed("CreateFile");
    return {};
  }
  Identity identity;
  if (!IdentityOf(handle.Get(), identity) || !(identity == entry->second.identity)) {
    Failed("Reopen", ERROR_CANT_ACCESS_FILE);
    return {};
  }
  return handle;
}

FoundRights Win32DataFolderFileSystem::ReadRights(const WideString& path) {
  const UniqueFileHandle handle = Reopen(path, READ_CONTROL);
  if (!handle) return {RightsVerdict::Unreadable, false, "a descriptor that SYSTEM cannot read (" + lastError + ")", {}};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR found = nullptr;
  const DWORD error = GetSecurityInfo(handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &found);
  if (error != ERROR_SUCCESS) {
    Failed("GetSecurityInfo", error);
    return {RightsVerdict::Unreadable, false, "a descriptor that SYSTEM cannot read (" + lastError + ")", {}};
  }
  const UniqueLocalMemory ownedFound(found);

  std::string description = "a descriptor that cannot be written out";
  LPWSTR text = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(found, SDDL_REVISION_1,
                                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    const UniqueLocalMemory ownedText(text);
    description = Utf8(text);
  }

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const Descriptor wanted(sddl);
  std::string ownerText;
  LPWSTR sidText = nullptr;
  if (owner != nullptr && ConvertSidToStringSidW(owner, &sidText)) {
    const UniqueLocalMemory ownedSidText(sidText);
    ownerText = Utf8(sidText);
  }
  const bool ownerOurs =
      owner != nullptr && (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  const bool ours = wanted.Valid() && ownerOurs && GetSecurityDescriptorControl(found, &control, &revision) &&
                    (control & SE_DACL_PROTECTED) && dacl != nullptr && SameEntries(dacl, wanted.dacl);
  return {ours ? RightsVerdict::Ours : RightsVerdict::Foreign, ownerOurs, description, ownerText};
}

std::unique_ptr<ReclaimPrivileges> Win32DataFolderFileSystem::EnableReclaimPrivileges() {
  auto privileges = std::make_unique<TokenPrivileges>();
  if (!privileges->Enabled()) return nullptr;
  return privileges;
}

bool Win32DataFolderFileSystem::SetOwner(const WideString& path, FolderOwner owner) {
  const Descriptor wanted(sddl, owner);
  if (!wanted.Valid()) return Failed("ConvertStringSecurityDescriptorToSecurityDescriptor", ERROR_INVALID_SECURITY_DESCR);
  const UniqueFileHandle handle = Reopen(path, WRITE_OWNER);
  if (!handle) return false;
  // The owner alone: the system passes entries down only when a DACL is set.
  const DWORD error =
      SetSecurityInfo(handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, wanted.owner, nullptr, nullptr, nullptr);
  return error == ERROR_SUCCESS || Failed("SetSecurityInfo", error);
}

bool Win32DataFolderFileSystem::RestoreOwner(const WideString& path, const FoundRights& found) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, found.owner.c_str(), -1, nullptr, 0);
  std::wstring text(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
  PSID sid = nullptr;
  if (size <= 1 || MultiByteToWideChar(CP_UTF8, 0, found.owner.c_str(), -1, text.data(), size) != size ||
      !ConvertStringSidToSidW(text.c_str(), &sid)) {
    return Failed("ConvertStringSidToSid", ERROR_INVALID_SID);
  }
  const UniqueLocalMemory ownedSid(sid);
  const UniqueFileHandle handle = Reopen(path, WRITE_OWNER);
  if (!handle) return false;
  // Any owner, not only one of this token's, is what the restore privilege allows.
  const DWORD error = SetSecurityInfo(handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr);
  return error == ERROR_SUCCESS || Failed("SetSecurityInfo", error);
}

bool Win32DataFolderFileSystem::SetRights(const WideString& path, FolderOwner owner) {
  const Descriptor wanted(sddl, owner);
  if (!wanted.Valid()) return Failed("ConvertStringSecurityDescriptorToSecurityDescriptor", ERROR_INVALID_SECURITY_DESCR);
  // The right to read the descriptor helps the system pass the entries on; the privileges
  // grant only the two rights to write it where the DACL shuts SYSTEM out.
  UniqueFileHandle handle = Reopen(path, WRITE_OWNER | WRITE_DAC | READ_CONTROL);
  if (!handle) handle = Reopen(path, WRITE_OWNER | WRITE_DAC);
  if (!handle) return false;
  // On the handle, so that the folder checked is the one that gets them; the system passes the
  // inheritable entries on to what lies inside, which the walk below has left open to them.
  const DWORD error =
      SetSecurityInfo(handle.Get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      wanted.owner, nullptr, wanted.dacl, nullptr);
  if (error != ERROR_SUCCESS) return Failed("SetSecurityInfo", error);
  // A folder that SYSTEM could not list before is held properly now.
  Held& entry = held[path];
  if (UniqueFileHandle pinned = Pin(path)) {
    Identity identity;
    if (IdentityOf(pinned.Get(), identity) && identity == entry.identity) entry.handle = std::move(pinned);
  }
  return true;
}

Win32DataFolderFileSystem::Held* Win32DataFolderFileSystem::Find(const WideString& path) {
  if (const auto entry = held.find(path); entry != held.end()) return &entry->second;
  if (const auto entry = children.find(path); entry != children.end()) return &entry->second;
  return nullptr;
}

std::optional<std::vector<WideString>> Win32DataFolderFileSystem::ListChildren(const WideString& folder) {
  const Held* entry = Find(folder);
  if (entry == nullptr) {
    Failed("ListChildren", ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  if (entry->throughLink) {
    Failed("ListChildren", ERROR_CANT_ACCESS_FILE);
    return std::nullopt;
  }
  // The held folder itself, opened once more to be read: a path could name another by now. A
  // top folder was opened by CreateFile, which is what ReOpenFile takes; one inside got its own
  // when it was opened.
  UniqueFileHandle reopened;
  if (!entry->lister) {
    reopened.Reset(ReOpenFile(entry->handle.Get(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, kEntryItself));
    if (!reopened) {
      Failed("ReOpenFile");
      return std::nullopt;
    }
  }
  const HANDLE listing = entry->lister ? entry->lister.Get() : reopened.Get();
  std::vector<WideString> names;
  alignas(LONGLONG) unsigned char buffer[16 * 1024];
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(listing, kind, buffer, sizeof(buffer))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return names;
      Failed("GetFileInformationByHandleEx");
      return std::nullopt;
    }
    for (std::size_t offset = 0;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
      const WideString name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        names.push_back(name);
        listedAsLink[folder + L"\\" + name] = (found->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      }
      if (found->NextEntryOffset == 0) break;
      offset += found->NextEntryOffset;
    }
  }
}

ChildEntry Win32DataFolderFileSystem::OpenChild(const WideString& folder, const WideString& name) {
  const Held* parent = Find(folder);
  if (parent == nullptr || parent->throughLink) {
    Failed("OpenChild", ERROR_INVALID_HANDLE);
    return {};
  }
  const WideString path = folder + L"\\" + name;
  children.erase(path);
  // By name inside the folder's own handle, so that no rename or link above it redirects the
  // open; on the entry itself, never what a link there points to. Delete access and no delete
  // sharing: while it is held nobody renames or deletes it, and this handle can delete it.
  UNICODE_STRING relative{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                          static_cast<USHORT>(name.size() * sizeof(wchar_t)), const_cast<wchar_t*>(name.c_str())};
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, parent->handle.Get(), nullptr);
  constexpr ULONG kOptions = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
  HANDLE opened = nullptr;
  IO_STATUS_BLOCK status{};
  constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
  NTSTATUS result = kAccessDenied;
  // The right to read the descriptor lets the system work out what it inherits; where even the
  // privileges do not grant it, the rights to write one are enough.
  for (const ACCESS_MASK access : {ACCESS_MASK{DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE},
                                   ACCESS_MASK{DELETE | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE}}) {
    result = NtCreateFile(&opened, access, &attributes, &status, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_OPEN, kOptions, nullptr, 0);
    if (result != kAccessDenied) break;
  }
  if (result == static_cast<NTSTATUS>(0xC0000034L) /* STATUS_OBJECT_NAME_NOT_FOUND */) return {EntryKind::Missing, 1};
  if (!NT_SUCCESS(result)) {
    Failed("NtCreateFile", ErrorOf(result));
    return {};
  }
  Held child;
  child.handle.Reset(opened);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(opened, &information)) {
    Failed("GetFileInformationByHandle");
    return {};
  }
  child.identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  const auto listed = listedAsLink.find(path);
  child.throughLink = !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && listed != listedAsLink.end() &&
                      listed->second;
  ChildEntry found{EntryKind::NotAFolder, information.nNumberOfLinks};
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || child.throughLink) {
    found.kind = EntryKind::Link;
  } else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    found.kind = EntryKind::Folder;
    // What is inside is read through a handle of its own, opened the same way and checked to be
    // the very folder held.
    HANDLE listing = nullptr;
    result = NtCreateFile(&listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &status, nullptr, 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                          kOptions | FILE_DIRECTORY_FILE, nullptr, 0);
    if (!NT_SUCCESS(result)) {
      Failed("NtCreateFile", ErrorOf(result));
      return {};
    }
    child.lister.Reset(listing);
    Identity identity;
    if (!IdentityOf(listing, identity) || !(identity == child.identity)) {
      Failed("OpenChild", ERROR_CANT_ACCESS_FILE);
      return {};
    }
  }
  children[path] = std::move(child);
  return found;
}

bool Win32DataFolderFileSystem::RemoveChild(const WideString& path) {
  const auto entry = children.find(path);
  if (entry == children.end()) return Failed("RemoveChild", ERROR_INVALID_HANDLE);
  if (entry->second.throughLink) return Failed("RemoveChild", ERROR_CANT_ACCESS_FILE);
  // This name goes when the held handle closes, opened on the entry itself: a link's target,
  // or the file's other names with its content and its descriptor, stay.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(entry->second.handle.Get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition)) ||
         Failed("SetFileInformationByHandle");
}

bool Win32DataFolderFileSystem::TakeOver(const WideString& path, FolderOwner owner) {
  const auto entry = children.find(path);
  if (entry == children.end()) return Failed("TakeOver", ERROR_INVALID_HANDLE);
  // Through such a handle the descriptor set would be that of what the link points to.
  if (entry->second.throughLink) {
    lastError = "this file system opens what a link points to even when asked for the link itself, so the link "
                "cannot be taken over without following it";
    return false;
  }
  const Descriptor wanted(sddl, owner);
  if (!wanted.Valid()) return Failed("ConvertStringSecurityDescriptorToSecurityDescriptor", ERROR_INVALID_SECURITY_DESCR);
  // Not one entry of its own: whatever its maker granted is gone, and it carries only what
  // the folder above passes on once that folder's rights are set.
  ACL empty{};
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return Failed("InitializeAcl");
  const DWORD error = SetSecurityInfo(
      entry->second.handle.Get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, wanted.owner,
      nullptr, &empty, nullptr);
  return error == ERROR_SUCCESS || Failed("SetSecurityInfo", error);
}

void Win32DataFolderFileSystem::ReleaseChildren(const WideString& folder) {
  const WideString prefix = folder + L"\\";
  std::erase_if(children, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  std::erase_if(listedAsLink, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

bool Win32DataFolderFileSystem::MoveAside(const WideString& path, const WideString& newName) {
  const std::size_t separator = path.find_last_of(L'\\');
  if (separator == WideString::npos) return Failed("MoveAside", ERROR_BAD_PATHNAME);
  // Renamed through the held handle, so that what moves is what was judged.
  const WideString target = L"\\??\\" + path.substr(0, separator + 1) + newName;
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t), 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, target.c_str(), nameBytes);
  const UniqueFileHandle entry = OpenForDeletion(path);
  if (!entry) return false;
  if (!SetFileInformationByHandle(entry.Get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
    return Failed("SetFileInformationByHandle");
  }
  return true;
}

bool Win32DataFolderFileSystem::ReachesHeldFolder(const WideString& path) {
  const auto entry = held.find(path);
  if (entry == held.end()) return Failed("ReachesHeldFolder", ERROR_INVALID_HANDLE);
  // As the engine will open it: through whatever lies on the path.
  const UniqueFileHandle followed(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!followed) return Failed("CreateFile");
  Identity identity;
  if (!IdentityOf(followed.Get(), identity)) return Failed("GetFileInformationByHandle");
  return identity == entry->second.identity || Failed("ReachesHeldFolder", ERROR_CANT_ACCESS_FILE);
}

}  // namespace Sorvane::ServiceHost
