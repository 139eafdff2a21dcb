// The .msi as an administrator uses it, under Wine's msiexec: install, upgrade in place,
// uninstall; and the message table that Event Viewer reads the service's events from.

#include "FakePipeServer.h"
#include "PackageUnderTest.h"
#include "ServiceHarness.h"
#include "service/host/ServiceRecoveryConfig.h"
#include "tests/support/FolderLink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>
#include <aclapi.h>
#include <msi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace E2e;
using nlohmann::json;
using Sorvane::Win32::UniqueLocalMemory;
using Sorvane::Win32::UniqueModule;

const std::wstring kInstallFolder = L"C:\\Program Files\\Kestrand\\Sorvane";
const std::wstring kInstalledService = kInstallFolder + L"\\SorvaneVelmoraService.exe";
const std::wstring kInstalledCli = kInstallFolder + L"\\sorvane-cli.exe";
constexpr wchar_t kEventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\SorvaneVelmoraService";
constexpr wchar_t kEngineDataFolder[] = L"C:\\ProgramData\\Kestrand\\Sorvane";
const std::wstring kLogFolder = kInstallFolder + L"\\LOG";
// What the package and the service give both folders: owned by SYSTEM, full control for SYSTEM
// and Administrators, read and execute for Users, nothing inherited.
constexpr wchar_t kFolderRights[] = L"O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// A folder made under ProgramData by anyone but the package: its rights come from ProgramData,
// which lets every user create files and folders in it.
constexpr wchar_t kProgramDataRights[] = L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x100116;;;BU)";

std::optional<DWORD> Msiexec(const std::wstring& arguments) {
  return Sorvane::Testing::RunToEnd(L"msiexec.exe " + arguments + L" /qn", kScriptDeadline);
}

// A verbose install log of its own for one msiexec run, read back as text: Windows writes it in
// the system's code page or as UTF-16, Wine as plain bytes.
class InstallLog {
 public:
  InstallLog() {
    wchar_t folder[MAX_PATH];
    wchar_t file[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"msi", 0, file);
    path = file;
  }
  ~InstallLog() { DeleteFileW(path.c_str()); }
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  std::wstring Option() const { return L" /l*v \"" + path + L"\""; }

  // The lines that begin with `prefix`.
  std::vector<std::string> LinesOf(const std::string& prefix) const {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
      std::string narrow;
      for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
        narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
      }
      bytes = narrow;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with(prefix)) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  // The whole log, for a failure's message.
  std::string Text() const {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::wstring path;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The product codes installed under the package's upgrade code.
std::vector<std::wstring> InstalledProducts() {
  std::vector<std::wstring> products;
  wchar_t product[39];
  for (DWORD i = 0; MsiEnumRelatedProductsW(PackageUnderTest::kUpgradeCode, 0, i, product) == ERROR_SUCCESS; ++i) {
    products.emplace_back(product);
  }
  return products;
}

std::wstring ProductVersion(const std::wstring& product) {
  wchar_t version[64];
  DWORD length = 64;
  if (MsiGetProductInfoW(product.c_str(), INSTALLPROPERTY_VERSIONSTRING, version, &length) != ERROR_SUCCESS) return {};
  return version;
}

// Leaves the prefix as if the package had never been installed, whatever an earlier run left.
void UninstallEveryVersion() {
  for (const std::wstring& product : InstalledProducts()) {
    ASSERT_EQ(Msiexec(L"/x " + product), std::optional<DWORD>(0));
  }
  ASSERT_FALSE(OpenInstalledService()) << "a service outside the package is installed";
}

// A file's version resource; empty when it has none.
std::vector<char> VersionResource(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
  return data;
}

// major.minor.patch of a file's version resource; empty when it has none.
std::wstring FileVersion(const std::wstring& path) {
  std::vector<char> data = VersionResource(path);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (data.empty() || !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr) {
    return {};
  }
  return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
         L"." + std::to_wstring(HIWORD(info->dwFileVersionLS));
}

std::wstring StringFileInfo(const std::wstring& path, const wchar_t* name) {
  std::vector<char> data = VersionResource(path);
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (data.empty() || !VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
      length == 0) {
    return {};
  }
  return value;
}

// The image of the service's running process.
std::wstring RunningServiceImage() {
  const auto status = QueryStatus();
  if (!status || status->dwProcessId == 0) return {};
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status->dwProcessId));
  if (!process) return {};
  wchar_t image[MAX_PATH * 2];
  DWORD length = MAX_PATH * 2;
  if (!QueryFullProcessImageNameW(process.Get(), 0, image, &length)) return {};
  return std::wstring(image, length);
}

struct CliOutput {
  std::optional<DWORD> code;
  std::string out;
};

// Runs the installed sorvane-cli with its output redirected to a file, as a script or CI would.
CliOutput RunInstalledCli(const std::wstring& arguments) {
  wchar_t folder[MAX_PATH];
  wchar_t file[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"cli", 0, file);
  CliOutput result;
  {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const UniqueFileHandle output(CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) return result;
    Sorvane::Testing::ChildStart how;
    how.creationFlags = CREATE_NO_WINDOW;
    how.output = output.Get();
    result.code =
        Sorvane::Testing::RunToEnd(L"\"" + kInstalledCli + L"\" --timeout 30000 " + arguments, kProcessDeadline, how);
  }
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  DeleteFileW(file);
  return result;
}

// The raw message that `sorvane-cli --json <arguments>` printed.
json CliJson(const std::wstring& arguments) {
  const CliOutput output = RunInstalledCli(L"--json " + arguments);
  EXPECT_EQ(output.code, std::optional<DWORD>(0)) << output.out;
  return json::parse(output.out, nullptr, false);
}

std::optional<std::int64_t> ProgramState(const std::string& id) {
  const json list = CliJson(L"list");
  if (list.is_discarded()) return std::nullopt;
  for (const json& program : list.at("details").at("ProgramList")) {
    if (program.at("id") == id) return program.at("state").get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::wstring> RegistryString(const wchar_t* key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

bool RegistryKeyExists(const wchar_t* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  const Sorvane::Win32::UniqueRegistryKey owned(opened);
  return true;
}

// A folder's owner and DACL as SDDL; empty when they cannot be read.
std::wstring FolderRights(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  const UniqueLocalMemory ownedDescriptor(descriptor);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return {};
  }
  const UniqueLocalMemory ownedText(text);
  return text;
}

bool SetFolderRights(const std::wstring& folder, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  const UniqueLocalMemory owned(descriptor);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  return GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
         SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               dacl, nullptr) == ERROR_SUCCESS;
}

// Whether any entry of the folder's DACL that applies to the folder lets Users, Authenticated
// Users, Interactive or Everyone write, create, delete or change rights in it.
bool StandardUsersMayWrite(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  const UniqueLocalMemory owned(descriptor);
  if (dacl == nullptr) return true;  // no DACL: everyone may do everything
  constexpr DWORD kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                             FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return true;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const bool standardUser = IsWellKnownSid(sid, WinBuiltinUsersSid) || IsWellKnownSid(sid, WinAuthenticatedUserSid) ||
                              IsWellKnownSid(sid, WinInteractiveSid) || IsWellKnownSid(sid, WinWorldSid);
    if (standardUser && (allowed->Mask & kWriting)) return true;
  }
  return false;
}

bool RunningUnderWine();

// The data folder and the log folder carry the package's rights. Windows shows them as set;
// Wine keeps no DACL on a file or folder (it reads back one made from the Unix mode bits,
// whatever was set), so there only the standard users' write access can be checked, and the
// folders' rights as read back are printed for the record.
void ExpectFolderRights(const char* when) {
  for (const std::wstring& folder : {std::wstring(kEngineDataFolder), kLogFolder}) {
    const std::wstring rights = FolderRights(folder);
    SCOPED_TRACE(std::string(when) + ": " + std::string(folder.begin(), folder.end()) + " reads back as " +
                 std::string(rights.begin(), rights.end()));
    EXPECT_FALSE(rights.empty());
    EXPECT_FALSE(StandardUsersMayWrite(folder));
    if (RunningUnderWine()) {
      std::cout << "[ rights   ] " << when << ": " << std::string(folder.begin(), folder.end()) << " "
                << std::string(rights.begin(), rights.end()) << std::endl;
    } else {
      EXPECT_EQ(rights, kFolderRights);
    }
  }
}

bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The names of the files in `folder`, with what each holds.
using Files = std::vector<std::pair<std::wstring, std::string>>;
Files FilesIn(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, std::string>> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder), error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(entry.path().filename().wstring(),
                       std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every file of `before` is still there and still begins as it did: the service that stops
// adds its last lines to its log.
void ExpectKept(const Files& before, const Files& after) {
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_TRUE(after[i].second.starts_with(before[i].second)) << "the log was rewritten";
  }
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(UninstallEveryVersion()); }
  void TearDown() override { UninstallEveryVersion(); }
};

TEST_F(Package, InstallsARunningAutomaticServiceThatTheInstalledClientReaches) {
  const InstallLog log;
  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\"" + log.Option()),
            std::optional<DWORD>(0));
  // Each of the package's own steps says in the install log what it did.
  const std::vector<std::string> prepared = log.LinesOf("PrepareDataFolder: ");
  EXPECT_NE(Joined(prepared).find(std::string("PrepareDataFolder: ") + "C:\\ProgramData\\Kestrand\\Sorvane" +
                                  " is the service's own\n"),
            std::string::npos)
      << Joined(prepared);
  const std::vector<std::string> configured = log.LinesOf("ConfigureServiceRecovery: ");
  EXPECT_NE(Joined(configured).find("ConfigureServiceRecovery: SorvaneVelmoraService configured ("), std::string::npos)
      << Joined(configured);
  EXPECT_TRUE(log.LinesOf("PrepareDataFolder failed: ").empty() && log.LinesOf("ConfigureServiceRecovery failed: ").empty());
  std::cout << "[ log      ] " << Joined(prepared) << "[ log      ] " << Joined(configured) << std::flush;

  const auto running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
  ASSERT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);
  EXPECT_EQ(running->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(RunningServiceImage(), kInstalledService);

  const auto config = QueryInstalledConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->startType, static_cast<DWORD>(SERVICE_AUTO_START));
  // Windows Installer quotes the path, so that the blank in Program Files cannot start a
  // program planted at it; Wine's msiexec registers it as it is.
  const std::wstring quoted = L"\"" + kInstalledService + L"\"";
  if (RunningUnderWine()) {
    EXPECT_TRUE(config->binaryPath == quoted || config->binaryPath == kInstalledService)
        << std::string(quoted.begin(), quoted.end());
  } else {
    EXPECT_EQ(config->binaryPath, quoted);
  }
  const std::wstring& account = config->account;
  EXPECT_TRUE(account.empty() || _wcsicmp(account.c_str(), L"LocalSystem") == 0) << std::string(account.begin(), account.end());
  // The package's custom action ran the service program's configure step, which sets this
  // beside the recovery that Wine does not keep.
  EXPECT_EQ(QueryPreshutdownTimeout(), std::optional<DWORD>(Sorvane::ServiceRecovery::kPreshutdownTimeoutMs));

  for (const wchar_t* file : {L"SorvaneVelmora.dll", L"SorvaneReactivator.exe", L"SorvaneReactivator.dll"}) {
    EXPECT_EQ(FileVersion(kInstallFolder + L"\\" + file), PackageUnderTest::kVersion);
  }
  EXPECT_EQ(StringFileInfo(kInstalledService, L"CompanyName"), L"Kestrand");
  EXPECT_EQ(StringFileInfo(kInstalledService, L"OriginalFilename"), L"SorvaneVelmoraService.exe");
  EXPECT_EQ(StringFileInfo(kInstalledCli, L"ProductVersion"), PackageUnderTest::kVersion);
  EXPECT_TRUE(Exists(kLogFolder));
  EXPECT_EQ(RegistryString(kEventSourceKey, L"EventMessageFile"), kInstalledService);
  ExpectFolderRights("after install");

  // A scan with the output going to a file: one plain line per progress message.
  const CliOutput scan = RunInstalledCli(L"scan");
  EXPECT_EQ(scan.code, std::optional<DWORD>(0)) << scan.out;
  EXPECT_EQ(scan.out.find('\r'), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("Scan progress: 100%"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("Start Scan: done\n"), std::string::npos) << scan.out;
}

// An engine that takes longer to load than Windows Installer waits for a service to start
// (30 s): the install still succeeds instead of rolling back, and the service answers once its
// engine is up. The engine reads its catalogue from the data folder, which a first install
// under Wine keeps as it finds it.
TEST_F(Package, InstallsWhenTheEngineTakesLongerToLoadThanTheInstallerWaits) {
  constexpr auto kEngineDelay = 45s;
  const EngineDelay slowStart("createDelayMs", kEngineDelay);
  ASSERT_TRUE(slowStart.installed);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
  const auto installed = std::chrono::steady_clock::now() - started;
  const auto running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
  ASSERT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);
  const auto ready = std::chrono::steady_clock::now() - started;
  std::cout << "[ slow     ] msiexec returned after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(installed).count()
            << " ms; the service took controls after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ready).count() << " ms" << std::endl;
  EXPECT_GE(ready, kEngineDelay) << "the engine was not slow";
  const CliOutput status = RunInstalledCli(L"status");
  EXPECT_EQ(status.code, std::optional<DWORD>(0)) << status.out;
}

TEST_F(Package, NextVersionReplacesTheInstalledOneInPlaceAndKeepsTheEngineData) {
  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, kProcessDeadline));
  ASSERT_EQ(RunInstalledCli(L"scan").code, std::optional<DWORD>(0));
  const json list = CliJson(L"list");
  ASSERT_FALSE(list.is_discarded());
  std::string asleep;
  for (const json& program : list.at("details").at("ProgramList")) {
    if (program.at("state") == 0) {
      asleep = program.at("id").get<std::string>();
      break;
    }
  }
  ASSERT_FALSE(asleep.empty()) << "no awake program to put to sleep";
  const std::wstring wideId(asleep.begin(), asleep.end());
  ASSERT_EQ(RunInstalledCli(L"sleep " + wideId).code, std::optional<DWORD>(0));
  ASSERT_EQ(ProgramState(asleep), std::optional<std::int64_t>(1));
  // A log written before the upgrade is still there after it, as it was: removing the old
  // version is no uninstall of the product.
  ASSERT_EQ(RunInstalledCli(L"settings --debug-logging on").code, std::optional<DWORD>(0));
  ASSERT_EQ(RunInstalledCli(L"status").code, std::optional<DWORD>(0));
  const auto logsBefore = FilesIn(kLogFolder);
  ASSERT_FALSE(logsBefore.empty()) << "the service wrote no log";

  // The data folder as an engine or an older package would have left it, with the rights it
  // inherits from ProgramData: the upgrade takes them back.
  ASSERT_TRUE(SetFolderRights(kEngineDataFolder, kProgramDataRights));
  if (!RunningUnderWine()) {
    ASSERT_TRUE(StandardUsersMayWrite(kEngineDataFolder)) << "the folder did not take ProgramData's rights";
  }

  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kNextPackage) + L"\""), std::optional<DWORD>(0));

  const std::vector<std::wstring> products = InstalledProducts();
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(ProductVersion(products.front()), PackageUnderTest::kNextVersion);
  const auto running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
  ASSERT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);
  const std::wstring image = RunningServiceImage();
  EXPECT_EQ(image, kInstalledService);
  EXPECT_EQ(FileVersion(image), PackageUnderTest::kNextVersion);
  EXPECT_EQ(FileVersion(kInstallFolder + L"\\SorvaneVelmora.dll"), PackageUnderTest::kNextVersion);
  ExpectFolderRights("after upgrade");
  // The new service has not been asked to log, so the folder holds the old logs alone.
  // Windows Installer marks the old version's removal with UPGRADINGPRODUCTCODE, which keeps
  // them; Wine's msiexec removes it as a plain uninstall, without the property, so there the
  // next test shows the same removal with the property given as Windows gives it.
  if (!RunningUnderWine()) {
    ExpectKept(logsBefore, FilesIn(kLogFolder));
  }
  // The upgrade installs the service afresh, and configures it afresh.
  EXPECT_EQ(QueryPreshutdownTimeout(), std::optional<DWORD>(Sorvane::ServiceRecovery::kPreshutdownTimeoutMs));

  // The new service's engine still knows what the old one put to sleep.
  EXPECT_EQ(ProgramState(asleep), std::optional<std::int64_t>(1));
  EXPECT_EQ(RunInstalledCli(L"wake " + wideId).code, std::optional<DWORD>(0));

  // And an older package does not go back over the newer one.
  EXPECT_NE(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
  EXPECT_EQ(FileVersion(kInstalledService), PackageUnderTest::kNextVersion);
}

// The removal of the old version in an upgrade, run as Windows Installer runs it (with
// UPGRADINGPRODUCTCODE naming the new product): the service and its files go, the logs stay.
TEST_F(Package, TheOldVersionsRemovalInAnUpgradeKeepsTheLogs) {
  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, kProcessDeadline));
  ASSERT_EQ(RunInstalledCli(L"settings --debug-logging on").code, std::optional<DWORD>(0));
  ASSERT_EQ(RunInstalledCli(L"status").code, std::optional<DWORD>(0));
  const auto logs = FilesIn(kLogFolder);
  ASSERT_FALSE(logs.empty()) << "the service wrote no log";

  const std::vector<std::wstring> products = InstalledProducts();
  ASSERT_EQ(products.size(), 1u);
  ASSERT_EQ(Msiexec(L"/x " + products.front() + L" UPGRADINGPRODUCTCODE={00000000-0000-0000-0000-000000000001}"),
            std::optional<DWORD>(0));
  EXPECT_FALSE(OpenInstalledService());
  EXPECT_TRUE(WaitUntilNoProcess(L"SorvaneVelmoraService.exe", kProcessDeadline));
  EXPECT_FALSE(Exists(kInstalledService));
  ExpectKept(logs, FilesIn(kLogFolder));

  // What the package leaves, the next version's package would take over; here nothing will.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(kInstallFolder), ignored);
}

TEST_F(Package, UninstallRemovesServiceFilesFolderAndEventSourceButKeepsTheEngineData) {
  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, kProcessDeadline));
  // The service writes a log file into LOG once debug logging is on; it goes with the folder.
  ASSERT_EQ(RunInstalledCli(L"settings --debug-logging on").code, std::optional<DWORD>(0));
  ASSERT_EQ(RunInstalledCli(L"status").code, std::optional<DWORD>(0));

  const std::vector<std::wstring> products = InstalledProducts();
  ASSERT_EQ(products.size(), 1u);
  ASSERT_EQ(Msiexec(L"/x " + products.front()), std::optional<DWORD>(0));

  EXPECT_FALSE(OpenInstalledService());
  EXPECT_TRUE(WaitUntilNoProcess(L"SorvaneVelmoraService.exe", kProcessDeadline));
  EXPECT_TRUE(InstalledProducts().empty());
  EXPECT_FALSE(Exists(kInstallFolder)) << "the install folder is left behind";
  EXPECT_FALSE(RegistryKeyExists(kEventSourceKey));
  EXPECT_TRUE(Exists(kEngineDataFolder));
}

// One run of the installed `sorvane-cli doctor`: its exit code and its checks by "group: check".
// The table a person would see is printed for the record.
struct DoctorReport {
  std::optional<DWORD> code;
  std::map<std::string, json> checks;

  std::string Verdict(const std::string& check) const {
    const auto found = checks.find(check);
    return found == checks.end() ? "absent" : found->second.at("verdict").get<std::string>();
  }
  std::string Text(const std::string& check) const {
    const auto found = checks.find(check);
    return found == checks.end() ? "" : found->second.dump();
  }
};

void PrintDoctorTable(const char* when) {
  const CliOutput table = RunInstalledCli(L"doctor");
  std::cout << "[ doctor   ] " << when << " (exit code " << (table.code ? std::to_string(*table.code) : "none")
            << "):\n" << table.out << std::endl;
}

DoctorReport DoctorJson() {
  const CliOutput output = RunInstalledCli(L"doctor --json");
  DoctorReport report{output.code, {}};
  const json parsed = json::parse(output.out, nullptr, false);
  EXPECT_TRUE(parsed.is_object()) << output.out;
  if (!parsed.is_object()) return report;
  for (const json& check : parsed.at("checks")) {
    report.checks[check.at("group").get<std::string>() + ": " + check.at("check").get<std::string>()] = check;
  }
  return report;
}

DoctorReport RunDoctor(const char* when) {
  PrintDoctorTable(when);
  return DoctorJson();
}

TEST_F(Package, DoctorFindsTheInstallationSoundAndNamesEachFault) {
  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, kProcessDeadline));

  const DoctorReport sound = RunDoctor("after install");
  ASSERT_GE(sound.checks.size(), 30u);
  // Sound, so a script can go by the exit code: the configure step quotes the path that
  // Wine's msiexec registers unquoted.
  EXPECT_EQ(sound.code, std::optional<DWORD>(0));
  EXPECT_EQ(sound.Verdict("Service: binary path"), "ok") << sound.Text("Service: binary path");
  EXPECT_EQ(sound.Verdict("Pipe: engine"), "ok") << sound.Text("Pipe: engine");
  const bool wine = RunningUnderWine();
  for (const auto& [check, row] : sound.checks) {
    SCOPED_TRACE(row.dump());
    const std::string verdict = row.at("verdict");
    if (check == "Service: preshutdown timeout" && verdict != "ok") {
      // Wine's own default, until the package has the service set its timeout.
      EXPECT_EQ(row.at("found"), "180000 ms");
    } else if (verdict == "cannot tell here") {
      EXPECT_FALSE(row.at("reason").get<std::string>().empty());
    } else {
      EXPECT_TRUE(verdict == "ok" || verdict == "unsigned") << check;
    }
  }
  // What Wine does not keep is found out by asking, and said so.
  if (wine) {
    for (const char* check : {"Folders: data folder", "Folders: LOG folder", "Library search: system PATH"}) {
      EXPECT_EQ(sound.Verdict(check), "cannot tell here") << sound.Text(check);
      EXPECT_NE(sound.Text(check).find("does not keep access lists"), std::string::npos) << sound.Text(check);
    }
    EXPECT_NE(sound.Text("Service: failure actions").find("(error 124)"), std::string::npos);
  }
  for (const char* check : {"Service: state", "Pipe: served by the service", "Pipe: answers \"Get Current State\"",
                            "Files: SorvaneReactivator.dll version", "Event log: event source",
                            "Folders: no link on the data folder's path"}) {
    EXPECT_EQ(sound.Verdict(check), "ok") << sound.Text(check);
  }

  // A file of another build in place of the installed one.
  const std::wstring library = kInstallFolder + L"\\SorvaneReactivator.dll";
  ASSERT_TRUE(CopyFileW((std::wstring(PackageUnderTest::kNextFiles) + L"\\SorvaneReactivator.dll").c_str(),
                        library.c_str(), FALSE));
  const DoctorReport replaced = RunDoctor("with SorvaneReactivator.dll of the next version");
  EXPECT_EQ(replaced.code, std::optional<DWORD>(10));
  EXPECT_EQ(replaced.Verdict("Files: SorvaneReactivator.dll version"), "problem");
  const std::string next(std::begin(PackageUnderTest::kNextVersion), std::end(PackageUnderTest::kNextVersion) - 1);
  EXPECT_NE(replaced.Text("Files: SorvaneReactivator.dll version").find(next), std::string::npos);
  EXPECT_EQ(replaced.Verdict("Files: SorvaneVelmora.dll version"), "ok");
  ASSERT_TRUE(CopyFileW((std::wstring(PackageUnderTest::kFiles) + L"\\SorvaneReactivator.dll").c_str(),
                        library.c_str(), FALSE));

  // The service without its engine: it runs and answers, and doctor tells.
  SERVICE_STATUS status{};
  const std::wstring engine = kInstallFolder + L"\\SorvaneVelmora.dll";
  const std::wstring engineAside = engine + L".aside";
  ASSERT_TRUE(SendControl(SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED, kProcessDeadline));
  ASSERT_TRUE(WaitUntilNoProcess(L"SorvaneVelmoraService.exe", kProcessDeadline));
  ASSERT_TRUE(MoveFileExW(engine.c_str(), engineAside.c_str(), 0)) << GetLastError();
  ASSERT_TRUE(StartInstalledService());
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, kProcessDeadline));
  const DoctorReport withoutEngine = RunDoctor("with SorvaneVelmora.dll moved aside");
  EXPECT_EQ(withoutEngine.code, std::optional<DWORD>(10));
  EXPECT_EQ(withoutEngine.Verdict("Pipe: answers \"Get Current State\""), "ok");
  EXPECT_EQ(withoutEngine.Verdict("Pipe: engine"), "problem");
  EXPECT_NE(withoutEngine.Text("Pipe: engine").find("runs without its engine"), std::string::npos);
  EXPECT_EQ(withoutEngine.Verdict("Files: SorvaneVelmora.dll version"), "problem");
  const CliOutput status1 = RunInstalledCli(L"status");
  EXPECT_EQ(status1.code, std::optional<DWORD>(1));
  ASSERT_TRUE(SendControl(SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED, kProcessDeadline));
  ASSERT_TRUE(WaitUntilNoProcess(L"SorvaneVelmoraService.exe", kProcessDeadline));
  ASSERT_TRUE(MoveFileExW(engineAside.c_str(), engine.c_str(), 0)) << GetLastError();

  // The service stopped: its state and every pipe check are problems.
  const DoctorReport stopped = RunDoctor("with the service stopped");
  EXPECT_EQ(stopped.code, std::optional<DWORD>(10));
  for (const char* check : {"Service: state", "Pipe: served by the service", "Pipe: answers \"Get Current State\"",
                            "Pipe: engine", "Pipe: security"}) {
    EXPECT_EQ(stopped.Verdict(check), "problem") << stopped.Text(check);
  }
  EXPECT_EQ(stopped.Verdict("Service: accepted controls"), "cannot tell here");
  EXPECT_EQ(stopped.checks.at("Service: accepted controls").at("found"), "") << "one row, one truth";
  EXPECT_EQ(stopped.Verdict("Files: SorvaneReactivator.dll version"), "ok") << "the build's own file is back";

  // Another process serving the pipe's name while the service is stopped is named, and sent
  // nothing. The impostor takes one client, so each run gets its own.
  constexpr char kStateReply[] = R"({"details":13,"messageType":12})";
  {
    Sorvane::Testing::FakePipeServer impostor(kPipeName, {kStateReply});
    ASSERT_TRUE(impostor.Serving());
    PrintDoctorTable("with another process serving the pipe");
    EXPECT_EQ(impostor.Received(), "");
  }
  Sorvane::Testing::FakePipeServer impostor(kPipeName, {kStateReply});
  ASSERT_TRUE(impostor.Serving());
  const DoctorReport impersonated = DoctorJson();
  EXPECT_EQ(impersonated.code, std::optional<DWORD>(10));
  EXPECT_EQ(impersonated.Verdict("Pipe: served by the service"), "problem");
  const std::string served = impersonated.Text("Pipe: served by the service");
  EXPECT_NE(served.find("process " + std::to_string(GetCurrentProcessId()) + " ("), std::string::npos) << served;
  EXPECT_NE(served.find("package_tests.exe"), std::string::npos) << served;
  EXPECT_NE(served.find("while the service is not running"), std::string::npos) << served;
  EXPECT_EQ(impostor.Received(), "");
}

bool StopInstalledService() {
  SERVICE_STATUS status{};
  SendControl(SERVICE_CONTROL_STOP, &status);
  const auto stopped = WaitForState(SERVICE_STOPPED, kProcessDeadline);
  return stopped && stopped->dwCurrentState == SERVICE_STOPPED;
}

// Puts the first awake program to sleep and wakes it again; false when the engine refuses.
bool SleepAndWakeAProgram() {
  if (RunInstalledCli(L"scan").code != std::optional<DWORD>(0)) return false;
  const CliOutput list = RunInstalledCli(L"--json list");
  const json parsed = json::parse(list.out, nullptr, false);
  if (list.code != std::optional<DWORD>(0) || parsed.is_discarded()) return false;
  for (const json& program : parsed.at("details").at("ProgramList")) {
    if (program.at("state") != 0) continue;
    const std::string id = program.at("id").get<std::string>();
    const std::wstring wideId(id.begin(), id.end());
    return RunInstalledCli(L"sleep " + wideId).code == std::optional<DWORD>(0) &&
           RunInstalledCli(L"wake " + wideId).code == std::optional<DWORD>(0);
  }
  return false;
}

std::size_t EntriesIn(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Another program already serves the service's pipe when the package is installed: what the
// administrator then meets, as the README says it, and what doctor names.
TEST_F(Package, AnInstallWhileAnotherProgramServesThePipeEndsWithTheServiceStopped) {
  std::optional<DWORD> installed;
  {
    Sorvane::Testing::FakePipeServer impostor(kPipeName, {R"({"details":13,"messageType":12})"});
    ASSERT_TRUE(impostor.Serving());
    installed = Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\"");
    std::cout << "[ held     ] msiexec exited with " << (installed ? std::to_string(*installed) : "none") << std::endl;
    if (installed == std::optional<DWORD>(0)) {
      // The install finished; the service found its pipe taken and stopped with an error,
      // which doctor shows (the impostor's one instance is taken, so the pipe's rows cannot
      // tell here).
      const auto stopped = WaitForState(SERVICE_STOPPED, kProcessDeadline);
      ASSERT_TRUE(stopped && stopped->dwCurrentState == SERVICE_STOPPED);
      EXPECT_NE(stopped->dwWin32ExitCode, static_cast<DWORD>(ERROR_SUCCESS));
      const DoctorReport report = RunDoctor("after an install while another process served the pipe");
      EXPECT_EQ(report.code, std::optional<DWORD>(10));
      EXPECT_EQ(report.Verdict("Service: state"), "problem");
      EXPECT_EQ(report.Verdict("Service: exit code of the last stop"), "problem");
      EXPECT_NE(report.Text("Service: exit code of the last stop").find("Application event log"), std::string::npos);
    }
    EXPECT_EQ(impostor.Received(), "");
  }
  if (installed != std::optional<DWORD>(0)) {
    // A failed install leaves nothing behind.
    EXPECT_TRUE(InstalledProducts().empty());
    EXPECT_FALSE(OpenInstalledService());
    return;
  }
  // Once the name is free the service starts as installed.
  ASSERT_TRUE(StartInstalledService());
  const auto running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
  EXPECT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);
}

// A user who got to ProgramData first made the maker's folder a link to a folder of their
// own; the service starts over it. Nothing the engine does may land in the link's target.
TEST_F(Package, AMakerFolderLinkIsNeverWrittenThrough) {
  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, kProcessDeadline));
  ASSERT_TRUE(StopInstalledService());

  const std::wstring maker = L"C:\\ProgramData\\Kestrand";
  const std::wstring kept = maker + L".kept-by-test";
  const std::filesystem::path theirs = std::filesystem::temp_directory_path() / "sorvane-theirs";
  std::filesystem::remove_all(theirs);
  std::filesystem::create_directories(theirs);
  ASSERT_TRUE(MoveFileExW(maker.c_str(), kept.c_str(), 0)) << GetLastError();
  ASSERT_TRUE(Sorvane::Testing::MakeFolderLink(maker, theirs.wstring()));

  ASSERT_TRUE(StartInstalledService());
  const auto running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
  EXPECT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING) << "a planted link stopped the service";
  const bool served = SleepAndWakeAProgram();

  EXPECT_EQ(EntriesIn(theirs), 0u) << "the engine wrote through the link";
  if (Sorvane::Testing::IsReparsePoint(maker)) {
    // Wine opens what a link points to even when asked for the link itself, so the service
    // cannot remove it without following it: it leaves it, and runs without its engine.
    std::cout << "[ link     ] left in place; the engine answered: " << (served ? "yes" : "no") << std::endl;
    EXPECT_FALSE(served) << "the engine ran over a folder that is not the service's own";
  } else {
    EXPECT_TRUE(served);
    EXPECT_TRUE(Exists(std::wstring(kEngineDataFolder) + L"\\SorvaneProgramDeactivator.db"));
  }

  ASSERT_TRUE(StopInstalledService());
  if (Sorvane::Testing::IsReparsePoint(maker)) {
    EXPECT_TRUE(Sorvane::Testing::RemoveFolderLink(maker));
  } else {
    std::filesystem::remove_all(maker);
  }
  EXPECT_TRUE(MoveFileExW(kept.c_str(), maker.c_str(), 0)) << GetLastError();
  std::filesystem::remove_all(theirs);
}

// Someone put a file of their own where the data folder goes and holds it open without delete
// sharing, so that nothing can move it aside: the first install fails, leaves the file where
// and as it was, installs nothing, and its log names the step that failed and why.
TEST_F(Package, AFirstInstallThatCannotMoveAForeignEntryAsideFailsAndChangesNothing) {
  const std::wstring kept = std::wstring(kEngineDataFolder) + L".kept-by-test";
  const bool hadFolder = Exists(kEngineDataFolder);
  if (hadFolder) {
    ASSERT_TRUE(MoveFileExW(kEngineDataFolder, kept.c_str(), 0)) << GetLastError();
  }
  std::filesystem::create_directories(L"C:\\ProgramData\\Kestrand");
  std::ofstream(std::filesystem::path(kEngineDataFolder)) << "theirs";
  const auto entriesBeside = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(L"C:\\ProgramData\\Kestrand")) ++count;
    return count;
  };
  const std::size_t before = entriesBeside();
  {
    const UniqueFileHandle holder(CreateFileW(kEngineDataFolder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder) << GetLastError();
    const InstallLog log;
    const std::optional<DWORD> code =
        Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\"" + log.Option());
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << "the install went on over a folder it could not move aside";
    EXPECT_TRUE(InstalledProducts().empty());
    EXPECT_FALSE(OpenInstalledService());
    EXPECT_FALSE(Exists(kInstalledService));
    const std::vector<std::string> failed = log.LinesOf("PrepareDataFolder failed: ");
    ASSERT_FALSE(failed.empty()) << log.Text();
    EXPECT_NE(failed.back().find("C:\\ProgramData\\Kestrand\\Sorvane"), std::string::npos) << failed.back();
    std::cout << "[ log      ] " << Joined(failed) << std::flush;
    // The install stopped at the step: the service's configure step never ran.
    EXPECT_TRUE(log.LinesOf("ConfigureServiceRecovery").empty()) << log.Text();
  }
  std::ifstream in(std::filesystem::path(kEngineDataFolder), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "theirs");
  in.close();
  EXPECT_EQ(entriesBeside(), before) << "something was moved or made beside it";

  DeleteFileW(kEngineDataFolder);
  if (hadFolder) {
    EXPECT_TRUE(MoveFileExW(kept.c_str(), kEngineDataFolder, 0)) << GetLastError();
  }
}

// An engine that takes longer to shut down than Windows Installer waits for a service to stop
// (30 s): the upgrade and the uninstall wait for the service's process to end before they
// touch its files, and neither fails nor leaves the files for a reboot.
TEST_F(Package, AnUpgradeAndAnUninstallWaitForAStopLongerThanTheInstallerWaits) {
  constexpr auto kShutdownDelay = 40s;
  ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, kProcessDeadline));
  // The engine reads the knob as it starts.
  const EngineDelay slowStop("shutdownDelayMs", kShutdownDelay);
  ASSERT_TRUE(slowStop.installed);
  ASSERT_TRUE(StopInstalledService());
  ASSERT_TRUE(StartInstalledService());
  auto running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
  ASSERT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);

  for (const bool upgrade : {true, false}) {
    SCOPED_TRACE(upgrade ? "upgrade" : "uninstall");
    const UniqueHandle oldService(OpenProcess(SYNCHRONIZE, FALSE, running->dwProcessId));
    ASSERT_TRUE(oldService);
    const std::vector<std::wstring> products = InstalledProducts();
    ASSERT_EQ(products.size(), 1u);
    const auto started = std::chrono::steady_clock::now();
    const std::wstring arguments =
        upgrade ? L"/i \"" + std::wstring(PackageUnderTest::kNextPackage) + L"\"" : L"/x " + products.front();
    ASSERT_EQ(Msiexec(arguments), std::optional<DWORD>(0));
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << "[ slow stop] msiexec " << (upgrade ? "/i (upgrade)" : "/x") << " took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
    EXPECT_EQ(WaitForSingleObject(oldService.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
        << "msiexec ended while the old service still ran";
    EXPECT_GE(took, kShutdownDelay) << "msiexec did not wait for the stop";
    if (upgrade) {
      running = WaitForState(SERVICE_RUNNING, kProcessDeadline);
      ASSERT_TRUE(running && running->dwCurrentState == SERVICE_RUNNING);
      EXPECT_EQ(FileVersion(kInstalledService), PackageUnderTest::kNextVersion);
      EXPECT_EQ(FileVersion(kInstallFolder + L"\\SorvaneVelmora.dll"), PackageUnderTest::kNextVersion);
    } else {
      EXPECT_FALSE(OpenInstalledService());
      EXPECT_FALSE(Exists(kInstallFolder)) << "the install folder is left behind";
    }
  }
}

// The known folder ProgramData where a machine keeps it elsewhere, set in the registry before
// the package is installed; put back afterwards.
class MovedProgramData {
 public:
  explicit MovedProgramData(const std::wstring& folder) {
    for (const wchar_t* key : kKeys) {
      saved.push_back(RegistryString(key, kValue));
      Set(key, folder);
    }
  }
  ~MovedProgramData() {
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      if (saved[i]) Set(kKeys[i], *saved[i]);
    }
  }
  MovedProgramData(const MovedProgramData&) = delete;
  MovedProgramData& operator=(const MovedProgramData&) = delete;

 private:
  static constexpr const wchar_t* kKeys[] = {
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
  static constexpr const wchar_t* kValue = L"Common AppData";
  static void Set(const wchar_t* key, const std::wstring& value) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, kValue, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  std::vector<std::optional<std::wstring>> saved;
};

TEST_F(Package, AProgramDataElsewhereHoldsThePackagesFolderAndTheEnginesData) {
  const std::wstring moved = L"C:\\MovedProgramData";
  std::filesystem::remove_all(moved);
  std::filesystem::create_directories(moved);
  const std::wstring standardDatabase = std::wstring(kEngineDataFolder) + L"\\SorvaneProgramDeactivator.db";
  DeleteFileW(standardDatabase.c_str());
  {
    const MovedProgramData programData(moved);
    ASSERT_EQ(Msiexec(L"/i \"" + std::wstring(PackageUnderTest::kPackage) + L"\""), std::optional<DWORD>(0));
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING, kProcessDeadline));
    // The package's folder, made by the package below its CommonAppDataFolder.
    const std::wstring packageFolder = moved + L"\\Kestrand\\Sorvane";
    EXPECT_TRUE(std::filesystem::is_directory(packageFolder));
    EXPECT_TRUE(SleepAndWakeAProgram());
    // The engine's state went into that folder, not into the fixed one.
    EXPECT_TRUE(Exists(packageFolder + L"\\SorvaneProgramDeactivator.db"));
    EXPECT_FALSE(Exists(standardDatabase)) << "the engine still uses C:\\ProgramData";
    ASSERT_TRUE(StopInstalledService());
  }
  UninstallEveryVersion();
  std::filesystem::remove_all(moved);
}

TEST(ServiceMessages, TheErrorEventRendersAsASentenceWithBothInserts) {
  const std::wstring service = BinFolder() + L"\\SorvaneVelmoraService.exe";
  const UniqueModule module(LoadLibraryExW(service.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(module);
  // The two insertion strings of the service's error event, as ReportEventW hands them over.
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(L"SorvaneVelmoraService"),
                         reinterpret_cast<DWORD_PTR>(L"StartServiceCtrlDispatcher failed with 1063")};
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module.Get(), 0xC0020001,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, reinterpret_cast<va_list*>(inserts));
  ASSERT_NE(length, 0u) << GetLastError();
  EXPECT_EQ(std::wstring(text, length),
            L"The SorvaneVelmoraService service could not start: StartServiceCtrlDispatcher failed with 1063.\r\n");

  // The data folder's reports: a reclaim, a failure that leaves the engine unloaded, a remark.
  const struct {
    DWORD id;
    const wchar_t* sentence;
  } reports[] = {
      {0x80020002, L"The SorvaneVelmoraService service took its data folder back: what was found.\r\n"},
      {0xC0020003, L"The SorvaneVelmoraService service could not make its data folder its own, and leaves its engine "
                   L"unloaded: what was found.\r\n"},
      {0x40020004, L"The SorvaneVelmoraService service's data folder: what was found.\r\n"},
  };
  DWORD_PTR found[] = {reinterpret_cast<DWORD_PTR>(L"SorvaneVelmoraService"),
                       reinterpret_cast<DWORD_PTR>(L"what was found")};
  for (const auto& report : reports) {
    const DWORD size =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module.Get(), report.id,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, reinterpret_cast<va_list*>(found));
    ASSERT_NE(size, 0u) << std::hex << report.id;
    EXPECT_EQ(std::wstring(text, size), report.sentence);
  }
}

}  // namespace
