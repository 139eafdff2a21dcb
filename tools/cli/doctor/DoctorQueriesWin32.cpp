// Thin on purpose: each query makes the calls and hands back what they returned, error codes
// included. What the answers mean is decided in the platform-neutral checks.

#include "tools/cli/doctor/DoctorQueriesWin32.h"

#include "common/TextConversion.h"
#include "platform/win32/UniqueHandle.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdexcept>
#include <vector>

namespace Sorvane::Cli::Doctor {
namespace {

using Win32::UniqueCoTaskMemory;
using Win32::UniqueFileHandle;
using Win32::UniqueHandle;
using Win32::UniqueLocalMemory;
using Win32::UniqueServiceHandle;

std::wstring Wide(const std::string& text) {
  try {
    return ToUtf16(text);
  } catch (const std::range_error&) {
    return {};
  }
}

std::string Narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  try {
    return ToUtf8(std::wstring_view(text));
  } catch (const std::range_error&) {
    return "?";
  }
}

// The service, opened with only the right the query needs, which the default security of a
// service grants every authenticated user for the queries made here.
struct OpenedService {
  UniqueServiceHandle manager;
  UniqueServiceHandle service;
  DWORD error = ERROR_SUCCESS;
};

OpenedService OpenService(const std::string& name, DWORD access) {
  OpenedService opened;
  opened.manager.Reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!opened.manager) {
    opened.error = GetLastError();
    return opened;
  }
  opened.service.Reset(OpenServiceW(opened.manager.Get(), Wide(name).c_str(), access));
  if (!opened.service) opened.error = GetLastError();
  return opened;
}

// A configuration query's answer in a buffer of the size the query asks for: the service
// manager says how much its strings need only when the buffer is too small.
// `query(buffer, size, &needed)` makes the call.
template <typename Query>
DWORD QueryIntoSizedBuffer(Query query, std::vector<BYTE>& buffer) {
  DWORD needed = 0;
  buffer.assign(64, 0);
  if (query(buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) return ERROR_SUCCESS;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return GetLastError();
  buffer.assign(needed, 0);
  return query(buffer.data(), needed, &needed) ? ERROR_SUCCESS : GetLastError();
}

// QueryServiceConfig2W's answer for `level`.
DWORD QueryConfig2(const std::string& name, DWORD level, std::vector<BYTE>& buffer) {
  const OpenedService opened = OpenService(name, SERVICE_QUERY_CONFIG);
  if (opened.error != ERROR_SUCCESS) return opened.error;
  return QueryIntoSizedBuffer(
      [&](BYTE* into, DWORD size, DWORD* needed) {
        return QueryServiceConfig2W(opened.service.Get(), level, into, size, needed);
      },
      buffer);
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  const UniqueLocalMemory owned(text);
  return Narrow(text);
}

SecurityAnswer Describe(PSECURITY_DESCRIPTOR descriptor, PSID owner, PACL dacl) {
  SecurityAnswer answer;
  wchar_t* sddl = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
    const UniqueLocalMemory owned(sddl);
    answer.sddl = Narrow(sddl);
  }
  answer.owner = SidText(owner);
  answer.daclPresent = dacl != nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    AccessEntry ace;
    ace.flags = header->AceFlags;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both kinds share one layout: header, mask, SID.
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      ace.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? AccessEntry::Kind::Allow : AccessEntry::Kind::Deny;
      ace.mask = allowed->Mask;
      ace.sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
    }
    answer.dacl.push_back(ace);
  }
  return answer;
}

// The owner and access list that `read(&owner, &dacl, &descriptor)` asks for (GetSecurityInfo
// or GetNamedSecurityInfoW), described, or the error it returned.
template <typename Read>
SecurityAnswer ReadOwnerAndAccess(Read read) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  const DWORD error = read(&owner, &dacl, &descriptor);
  const UniqueLocalMemory owned(descriptor);
  if (error != ERROR_SUCCESS) {
    SecurityAnswer answer;
    answer.error = error;
    return answer;
  }
  return Describe(descriptor, owner, dacl);
}

constexpr SECURITY_INFORMATION kOwnerAndAccess = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

SecurityAnswer KernelObjectSecurity(HANDLE object) {
  return ReadOwnerAndAccess([&](PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
    return GetSecurityInfo(object, SE_KERNEL_OBJECT, kOwnerAndAccess, owner, nullptr, dacl, nullptr, descriptor);
  });
}

std::string StringValue(const std::vector<BYTE>& data, const std::wstring& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring query = block + name;
  if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) return {};
  return Narrow(std::wstring(value, wcsnlen(value, length)).c_str());
}

// A folder of the querying user's own, removed again however the probe ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
      error = GetLastError() ? GetLastError() : ERROR_BUFFER_OVERFLOW;
      return;
    }
    const std::wstring base = std::wstring(temp) + L"sorvane-doctor-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::wstring candidate = base + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        path = candidate;
        return;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = GetLastError();
  }
  ~ScratchFolder() {
    // The rights the probe gave it may deny this user the right to delete it; the full control
    // the user holds over the temporary folder above grants it all the same. Another program
    // that opened it without delete sharing (a scanner, the indexer) keeps it there, empty.
    if (!path.empty()) SORVANE_CLEANUP(RemoveDirectoryW(path.c_str()), ERROR_SHARING_VIOLATION);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::wstring path;
  DWORD error = ERROR_SUCCESS;
};

std::string DaclText(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* sddl = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &sddl, nullptr)) {
    return {};
  }
  const UniqueLocalMemory owned(sddl);
  return Narrow(sddl);
}

// The trust provider's state of one verification, closed when the answer has been read.
class TrustVerification {
 public:
  explicit TrustVerification(const std::wstring& path) : file{sizeof(file), path.c_str(), nullptr, nullptr} {
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // No revocation check: it would go to the network, and hang or fail on a machine without it.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    result = static_cast<std::uint32_t>(WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data));
    // Read at once: the provider tells "no signature" from "a bad one" only through it.
    lastError = GetLastError();
  }
  ~TrustVerification() {
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    // Trust calls answer with their error instead of setting the thread's.
    const LONG closed = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    SORVANE_RULE(closed == ERROR_SUCCESS, "WinVerifyTrust could not close its verification");
  }
  TrustVerification(const TrustVerification&) = delete;
  TrustVerification& operator=(const TrustVerification&) = delete;

  std::string Signer() {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return {};
    const PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    wchar_t name[512] = {};
    if (certificate == nullptr ||
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512) <= 1) {
      return {};
    }
    return Narrow(name);
  }

  std::uint32_t result = 0;
  std::uint32_t lastError = 0;

 private:
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file;
  WINTRUST_DATA data{};
};

}  // namespace

KnownFoldersAnswer SystemQueries::KnownFolders() {
  KnownFoldersAnswer answer;
  for (auto [id, target] : {std::pair{&FOLDERID_ProgramFiles, &answer.programFiles},
                            std::pair{&FOLDERID_ProgramData, &answer.programData}}) {
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &path);
    const UniqueCoTaskMemory owned(path);
    if (FAILED(result)) {
      answer.error = static_cast<ErrorCode>(result);
      return answer;
    }
    *target = Narrow(path);
  }
  return answer;
}

// The answer of one query of the service, opened with only `access`: `query(service, answer)`
// fills it in and returns the query's error, or opening the service failed and its error is
// the answer.
template <typename Answer, typename Query>
Answer AskService(const std::string& name, DWORD access, Query query) {
  Answer answer;
  const OpenedService opened = OpenService(name, access);
  answer.error = opened.error == ERROR_SUCCESS ? query(opened.service.Get(), answer) : opened.error;
  return answer;
}

ServiceConfigAnswer SystemQueries::ServiceConfig(const std::string& name) {
  return AskService<ServiceConfigAnswer>(name, SERVICE_QUERY_CONFIG, [](SC_HANDLE service, ServiceConfigAnswer& answer) {
    std::vector<BYTE> buffer;
    const DWORD error = QueryIntoSizedBuffer(
        [&](BYTE* into, DWORD size, DWORD* needed) {
          return QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(into), size, needed);
        },
        buffer);
    if (error != ERROR_SUCCESS) return error;
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    answer.serviceType = config->dwServiceType;
    answer.startType = config->dwStartType;
    answer.binaryPath = Narrow(config->lpBinaryPathName);
    answer.account = Narrow(config->lpServiceStartName);
    return DWORD{ERROR_SUCCESS};
  });
}

ServiceStatusAnswer SystemQueries::ServiceStatus(const std::string& name) {
  return AskService<ServiceStatusAnswer>(name, SERVICE_QUERY_STATUS, [](SC_HANDLE service, ServiceStatusAnswer& answer) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed)) {
      return GetLastError();
    }
    answer.state = status.dwCurrentState;
    answer.controlsAccepted = status.dwControlsAccepted;
    answer.win32ExitCode = status.dwWin32ExitCode;
    answer.serviceSpecificExitCode = status.dwServiceSpecificExitCode;
    answer.processId = status.dwProcessId;
    return DWORD{ERROR_SUCCESS};
  });
}

FailureActionsAnswer SystemQueries::FailureActions(const std::string& name) {
  FailureActionsAnswer answer;
  std::vector<BYTE> buffer;
  answer.error = QueryConfig2(name, SERVICE_CONFIG_FAILURE_ACTIONS, buffer);
  if (answer.error != ERROR_SUCCESS) return answer;
  const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
  answer.resetPeriodSeconds = actions->dwResetPeriod;
  for (DWORD i = 0; actions->lpsaActions != nullptr && i < actions->cActions; ++i) {
    answer.actions.push_back({static_cast<std::uint32_t>(actions->lpsaActions[i].Type), actions->lpsaActions[i].Delay});
  }
  return answer;
}

// One number of the service's extended configuration: `field` of the structure `level` returns.
template <typename Info, typename Field>
NumberAnswer QueryConfig2Number(const std::string& name, DWORD level, Field Info::*field) {
  NumberAnswer answer;
  std::vector<BYTE> buffer;
  answer.error = QueryConfig2(name, level, buffer);
  if (answer.error == ERROR_SUCCESS) {
    answer.value = reinterpret_cast<const Info*>(buffer.data())->*field;
  }
  return answer;
}

NumberAnswer SystemQueries::FailureActionsFlag(const std::string& name) {
  return QueryConfig2Number(name, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                            &SERVICE_FAILURE_ACTIONS_FLAG::fFailureActionsOnNonCrashFailures);
}

NumberAnswer SystemQueries::PreshutdownTimeout(const std::string& name) {
  return QueryConfig2Number(name, SERVICE_CONFIG_PRESHUTDOWN_INFO, &SERVICE_PRESHUTDOWN_INFO::dwPreshutdownTimeout);
}

VersionAnswer SystemQueries::FileVersion(const std::string& path) {
  VersionAnswer answer;
  const std::wstring file = Wide(path);
  // Whether the file is there at all, which the version calls do not tell apart from a file
  // without a version resource.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    answer.error = GetLastError();
    return answer;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) {
    answer.error = GetLastError() ? GetLastError() : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return answer;
  }
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
    answer.error = GetLastError();
    return answer;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) {
    answer.error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return answer;
  }
  answer.fileVersion = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
                       "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                       std::to_string(LOWORD(fixed->dwFileVersionLS));
  // The strings sit under the first language and code page the resource lists.
  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
      translation != nullptr && length >= sizeof(Translation)) {
    wchar_t block[64];
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
    answer.productName = StringValue(data, block, L"ProductName");
    answer.companyName = StringValue(data, block, L"CompanyName");
    answer.originalFilename = StringValue(data, block, L"OriginalFilename");
  }
  return answer;
}

SignatureAnswer SystemQueries::Signature(const std::string& path) {
  SignatureAnswer answer;
  TrustVerification verification(Wide(path));
  answer.trustResult = verification.result;
  answer.lastError = verification.lastError;
  if (answer.trustResult == 0) answer.signer = verification.Signer();
  return answer;
}

SecurityAnswer SystemQueries::FileSecurity(const std::string& path) {
  return ReadOwnerAndAccess([&](PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
    return GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, kOwnerAndAccess, owner, nullptr, dacl, nullptr,
                                 descriptor);
  });
}

SecurityProbeAnswer SystemQueries::ProbeFileSecurity() {
  // The rights the package gives its folders, so that the probe asks the file system to keep
  // exactly the kind of list the checks then read.
  SecurityProbeAnswer answer;
  answer.given = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  const ScratchFolder folder;
  if (folder.error != ERROR_SUCCESS) {
    answer.error = folder.error;
    return answer;
  }
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(answer.given).c_str(), SDDL_REVISION_1, &wanted,
                                                            nullptr)) {
    answer.error = GetLastError();
    return answer;
  }
  const UniqueLocalMemory ownedWanted(wanted);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted)) {
    answer.error = GetLastError();
    return answer;
  }
  answer.error = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.path.c_str()), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, dacl, nullptr);
  if (answer.error != ERROR_SUCCESS) return answer;
  PSECURITY_DESCRIPTOR kept = nullptr;
  answer.error = GetNamedSecurityInfoW(folder.path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, nullptr, nullptr, &kept);
  const UniqueLocalMemory ownedKept(kept);
  if (answer.error == ERROR_SUCCESS) answer.readBack = DaclText(kept);
  return answer;
}

PathAttributesAnswer SystemQueries::PathAttributes(const std::string& path) {
  PathAttributesAnswer answer;
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    answer.error = GetLastError();
    return answer;
  }
  answer.directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  answer.reparsePoint = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  return answer;
}

SecurityAnswer SystemQueries::ScratchPipeSecurity() {
  // Made as the service makes its pipe, without a descriptor of its own; closed at once.
  const std::wstring name = L"\\\\.\\pipe\\sorvane-doctor-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64());
  const UniqueFileHandle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                               PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr));
  if (!pipe) {
    SecurityAnswer answer;
    answer.error = GetLastError();
    return answer;
  }
  return KernelObjectSecurity(pipe.Get());
}

TextAnswer SystemQueries::ServiceSid(const std::string& name) {
  TextAnswer answer;
  const std::wstring account = L"NT SERVICE\\" + Wide(name);
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use{};
  LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) {
    answer.error = GetLastError();
    return answer;
  }
  std::vector<BYTE> sid(sidSize);
  std::vector<wchar_t> domain(domainSize + 1);
  if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
    answer.error = GetLastError();
    return answer;
  }
  answer.text = SidText(sid.data());
  return answer;
}

PipeAnswer SystemQueries::Pipe(const std::string& name) {
  PipeAnswer answer;
  // Read access is what every user has; identification level, so that whoever serves the
  // pipe may learn who asks but never act as them.
  const UniqueFileHandle pipe(CreateFileW(Wide(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    answer.error = GetLastError();
    return answer;
  }
  ULONG serverProcessId = 0;
  if (GetNamedPipeServerProcessId(pipe.Get(), &serverProcessId)) {
    answer.serverProcessId = serverProcessId;
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverProcessId));
    wchar_t image[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    if (process && QueryFullProcessImageNameW(process.Get(), 0, image, &length)) {
      answer.serverImage = Narrow(std::wstring(image, length).c_str());
    }
  } else {
    answer.serverProcessError = GetLastError();
  }
  answer.security = KernelObjectSecurity(pipe.Get());
  return answer;
}

TextAnswer SystemQueries::MachineRegistryText(const std::string& key, const std::string& value) {
  TextAnswer answer;
  const std::wstring keyName = Wide(key);
  const std::wstring valueName = Wide(value);
  // RRF_RT_REG_SZ alone takes REG_EXPAND_SZ too, and hands it back expanded.
  constexpr DWORD kFlags = RRF_RT_REG_SZ;
  DWORD size = 0;
  LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, keyName.c_str(), valueName.c_str(), kFlags, nullptr, nullptr, &size);
  std::vector<wchar_t> text;
  // The value may grow between the calls; a few rounds are enough for anything but a race.
  for (int round = 0; round < 4 && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA); ++round) {
    text.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_LOCAL_MACHINE, keyName.c_str(), valueName.c_str(), kFlags, nullptr, text.data(), &size);
    if (status == ERROR_SUCCESS) {
      answer.text = Narrow(text.data());
      return answer;
    }
    if (status != ERROR_MORE_DATA) break;
  }
  answer.error = static_cast<ErrorCode>(status);
  return answer;
}

}  // namespace Sorvane::Cli::Doctor
