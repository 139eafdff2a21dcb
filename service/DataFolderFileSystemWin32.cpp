#include "service/DataFolderFileSystemWin32.h"

#include <aclapi.h>
#include <sddl.h>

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
// Deep enough for any tree the engine makes; a deeper one was made to exhaust the stack.
constexpr int kMaxDepth = 64;

using Identity = Win32DataFolderFileSystem::Identity;

bool IdentityOf(HANDLE handle, Identity& identity, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  if (attributes != nullptr) *attributes = information.dwFileAttributes;
  return true;
}

// The descriptor that the folders get, made once per call from the SDDL.
struct Descriptor {
  explicit Descriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, nullptr)) return;
    memory.Reset(made);
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    if (!GetSecurityDescriptorOwner(made, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(made, &present, &dacl, &defaulted) || !present) {
      owner = nullptr;
      dacl = nullptr;
    }
  }
  bool Valid() const { return owner != nullptr && dacl != nullptr; }

  UniqueLocalMemory memory;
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
      LUID_AND_ATTRIBUTES privileges[2];
    } wanted{};
    wanted.count = 2;
    if (!LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &wanted.privileges[0].Luid) ||
        !LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &wanted.privileges[1].Luid)) {
      return;
    }
    wanted.privileges[0].Attributes = wanted.privileges[1].Attributes = SE_PRIVILEGE_ENABLED;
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
      AdjustTokenPrivileges(token.Get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous), 0, nullptr, nullptr);
    }
  }
  TokenPrivileges(const TokenPrivileges&) = delete;
  TokenPrivileges& operator=(const TokenPrivileges&) = delete;

  bool Enabled() const { return enabled; }

 private:
  UniqueHandle token;
  struct {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[2];
  } previous{};
  bool restore = false;
  bool enabled = false;
};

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

bool Win32DataFolderFileSystem::CreateFolder(const WideString& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return Failed("ConvertStringSecurityDescriptorToSecurityDescriptor");
  }
  const UniqueLocalMemory owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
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
  if (!handle) return {RightsVerdict::Unreadable, "a descriptor that SYSTEM cannot read (" + lastError + ")"};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR found = nullptr;
  const DWORD error = GetSecurityInfo(handle.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &found);
  if (error != ERROR_SUCCESS) {
    Failed("GetSecurityInfo", error);
    return {RightsVerdict::Unreadable, "a descriptor that SYSTEM cannot read (" + lastError + ")"};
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
  const bool ours = wanted.Valid() && owner != nullptr &&
                    (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) &&
                    GetSecurityDescriptorControl(found, &control, &revision) && (control & SE_DACL_PROTECTED) &&
                    dacl != nullptr && SameEntries(dacl, wanted.dacl);
  return {ours ? RightsVerdict::Ours : RightsVerdict::Foreign, description};
}

std::unique_ptr<ReclaimPrivileges> Win32DataFolderFileSystem::EnableReclaimPrivileges() {
  auto privileges = std::make_unique<TokenPrivileges>();
  if (!privileges->Enabled()) return nullptr;
  return privileges;
}

bool Win32DataFolderFileSystem::SetRights(const WideString& path) {
  const Descriptor wanted(sddl);
  if (!wanted.Valid()) return Failed("ConvertStringSecurityDescriptorToSecurityDescriptor", ERROR_INVALID_SECURITY_DESCR);
  // The right to read the descriptor helps the system pass the entries on; the privileges
  // grant only the two rights to write it where the DACL shuts SYSTEM out.
  UniqueFileHandle handle = Reopen(path, WRITE_OWNER | WRITE_DAC | READ_CONTROL);
  if (!handle) handle = Reopen(path, WRITE_OWNER | WRITE_DAC);
  if (!handle) return false;
  // On the handle, so that the folder checked is the one that gets them; the system passes the
  // inheritable entries on to what lies inside.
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

bool Win32DataFolderFileSystem::TakeOwnershipBelow(const WideString& path) {
  if (held.find(path) == held.end()) return Failed("TakeOwnershipBelow", ERROR_INVALID_HANDLE);
  return TakeOwnershipBelow(path, 0);
}

bool Win32DataFolderFileSystem::TakeOwnershipBelow(const WideString& folder, int depth) {
  if (depth > kMaxDepth) return Failed("TakeOwnershipBelow", ERROR_BUFFER_OVERFLOW);
  const Descriptor wanted(sddl);
  if (!wanted.Valid()) return Failed("ConvertStringSecurityDescriptorToSecurityDescriptor", ERROR_INVALID_SECURITY_DESCR);
  // Our own entries, not protected: whatever the previous owner granted is gone, SYSTEM may
  // list a folder to go on below it, and the entries that the folder above passes on once its
  // rights are set again grant nothing more.

  WIN32_FIND_DATAW found{};
  const WideString pattern = folder + L"\\*";
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND || Failed("FindFirstFile");
  }
  struct SearchCloser {
    HANDLE search;
    ~SearchCloser() { FindClose(search); }
  } closer{search};
  do {
    const WideString name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const WideString child = folder + L"\\" + name;
    // The entry itself: a link inside is taken over as a link and never followed.
    const UniqueFileHandle handle(CreateFileW(child.c_str(), WRITE_OWNER | WRITE_DAC | FILE_READ_ATTRIBUTES, kShareAll,
                                              nullptr, OPEN_EXISTING, kEntryItself, nullptr));
    if (!handle) return Failed("CreateFile");
    Identity identity;
    DWORD attributes = 0;
    if (!IdentityOf(handle.Get(), identity, &attributes)) return Failed("GetFileInformationByHandle");
    const DWORD error = SetSecurityInfo(handle.Get(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                            UNPROTECTED_DACL_SECURITY_INFORMATION,
                                        wanted.owner, nullptr, wanted.dacl, nullptr);
    if (error != ERROR_SUCCESS) return Failed("SetSecurityInfo", error);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !TakeOwnershipBelow(child, depth + 1)) {
      return false;
    }
  } while (FindNextFileW(search, &found));
  return GetLastError() == ERROR_NO_MORE_FILES || Failed("FindNextFile");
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
