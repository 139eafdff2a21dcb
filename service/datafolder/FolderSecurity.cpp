#include "service/datafolder/FolderSecurity.h"

#include "platform/win32/UniqueHandle.h"

#include <aclapi.h>
#include <sddl.h>

#include <cwctype>

namespace Sorvane::ServiceHost {
namespace {

using Sorvane::Win32::UniqueFileHandle;
using Sorvane::Win32::UniqueLocalMemory;

// Creates each folder along the path that does not exist yet, after the drive's root.
DWORD CreateFolderPath(const std::wstring& folder) {
  for (std::size_t separator = folder.find(L'\\', 3);; separator = folder.find(L'\\', separator + 1)) {
    const std::wstring prefix = folder.substr(0, separator);
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
    if (separator == std::wstring::npos) return ERROR_SUCCESS;
  }
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// The folder's own path as the system resolves it, without the \\?\ prefix.
std::wstring FinalPath(HANDLE folder) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);
  }
  constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
  if (path.compare(0, 4, kLongPrefix) == 0) path.erase(0, 4);
  return path;
}

// The path with each component in its long form, as the final path names it: a short (8.3)
// alias is the same folder. Links are not followed, so a path through one still differs.
std::wstring LongPath(const std::wstring& path) {
  std::wstring longPath(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    if (length == 0) return path;
    if (length < longPath.size()) {
      longPath.resize(length);
      return longPath;
    }
    longPath.resize(length);
  }
}

}  // namespace

DWORD SecureFolder(const std::wstring& folder, const wchar_t* sddl, MissingFolder missing) {
  if (missing == MissingFolder::Create) {
    if (const DWORD error = CreateFolderPath(folder); error != ERROR_SUCCESS) return error;
  }
  // The folder itself, not what a link in its place points to.
  const UniqueFileHandle handle(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle.Get(), &information)) return GetLastError();
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !SamePath(FinalPath(handle.Get()), LongPath(folder))) {
    return ERROR_CANT_ACCESS_FILE;
  }

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return GetLastError();
  }
  const UniqueLocalMemory ownedDescriptor(descriptor);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || owner == nullptr || !present ||
      dacl == nullptr) {
    return ERROR_INVALID_SECURITY_DESCR;
  }
  // Applied through the handle, so that the folder checked above is the one that gets them.
  return SetSecurityInfo(handle.Get(), SE_FILE_OBJECT,
                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         owner, nullptr, dacl, nullptr);
}

}  // namespace Sorvane::ServiceHost
