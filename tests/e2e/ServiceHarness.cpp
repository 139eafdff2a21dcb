#include "ServiceHarness.h"

#include "Waiting.h"
#include "tools/servicecheck/ServicePipeCheck.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace E2e {
namespace {

using namespace std::chrono_literals;

// ProgramData where the test prefix keeps it.
constexpr const wchar_t* kEngineDataFolder = L"C:\\ProgramData\\Kestrand\\Sorvane";
constexpr wchar_t kCatalogueFile[] = L"SorvaneCatalogue.json";

}  // namespace

// The output depends on the two arguments alone, so repeated runs get identical documents. Zero
// programs give an empty "programs" array.
std::string GeneratedCatalogue(std::size_t programCount, std::size_t padding) {
  struct Maker {
    const char* publisher;
    const char* product;
    const char* executable;
  };
  static const Maker kMakers[] = {
      {"Quillnote Labs", "Quillnote Sync", "QuillSync.exe"},     {"Brightdeck Games", "Brightdeck Launcher", "Brightdeck.exe"},
      {"Harbor Communications", "HarborChat", "HarborChat.exe"}, {"Cobalt Systems", "Cobalt Updater", "CobaltUpdate.exe"},
      {"Nimbus Storage", "Nimbus Drive", "NimbusDrive.exe"},     {"Kiln Graphics", "Kiln Render Agent", "KilnAgent.exe"},
      {"Greywolf Networks", "Greywolf VPN", "gwvpn.exe"},        {"Saffron Works", "Saffron Office Quick Start", "QuickStart.exe"},
  };
  nlohmann::json programs = nlohmann::json::array();
  for (std::size_t i = 0; i < programCount; ++i) {
    // The makers repeat after eight programs, and the number keeps titles and ids distinct: i = 8
    // is Quillnote again, as "Quillnote Sync 9" with id "generated-9".
    const Maker& maker = kMakers[i % std::size(kMakers)];
    const std::string number = std::to_string(i + 1);
    // The padded title is reused in the icon path, the three entry names and the three entry
    // paths, so it occurs eight times per program: a padding of 100 adds 800 bytes to each.
    const std::string title = std::string(maker.product) + " " + number + std::string(padding, 'x');
    const std::string id = "generated-" + number;
    const std::string folder = std::string("C:\\Program Files\\") + maker.publisher + "\\" + title;
    const std::string executable = folder + "\\" + maker.executable;
    // Versions and dates vary with i: 13 gives version "2.6.13" and an install date 13 days (of
    // 86400 seconds) after the first program's.
    programs.push_back({
        {"id", id},
        {"title", title},
        {"iconPath", executable + ",0"},
        {"publisher", maker.publisher},
        {"version", std::to_string(1 + i % 12) + "." + std::to_string(i % 7) + "." + std::to_string(i % 100)},
        {"installDate", 1500000000 + static_cast<std::int64_t>(i) * 86400},
        {"impactValues", {i % 30, i % 12, i % 5}},
        {"state", 0},
        {"subState", 0},
        {"entries",
         {{{"uid", id + ":registry"},
           {"name", title},
           {"fullPath", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\" + title},
           {"type", 4},
           {"state", 1}},
          {{"uid", id + ":task"},
           {"name", title + " Update"},
           {"fullPath", std::string("\\") + maker.publisher + "\\" + title + " Update"},
           {"type", 2},
           {"state", 1}},
          {{"uid", id + ":service"},
           {"name", title + " Service"},
           {"fullPath", executable},
           {"type", 1},
           {"state", 1}}}},
    });
  }
  return nlohmann::json{{"programs", std::move(programs)}}.dump();
}

bool InstallCatalogue(const std::string& document) {
  const std::filesystem::path folder(kEngineDataFolder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Binary mode keeps the bytes exactly as given, and truncation replaces an earlier catalogue. If
  // the folder could not be created, the open fails and the final flush reports it.
  std::ofstream file(folder / kCatalogueFile, std::ios::binary | std::ios::trunc);
  file << document;
  return static_cast<bool>(file.flush());
}

void RemoveCatalogue() {
  std::error_code error;
  std::filesystem::remove(std::filesystem::path(kEngineDataFolder) / kCatalogueFile, error);
}

std::optional<ProcessMemory> QueryProcessMemory(DWORD processId) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!process) return std::nullopt;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(process.Get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
    return std::nullopt;
  }
  // The two figures measure different things, committed private bytes and resident pages, so the
  // peak can be lower than the current value.
  return ProcessMemory{counters.PrivateUsage, counters.PeakWorkingSetSize};
}

std::wstring BinFolder() { return Sorvane::Testing::ThisProgramsFolder(); }

std::optional<DWORD> RunScript(const wchar_t* script) {
  // With /c, cmd strips the outermost pair of quotes; the inner pair remains and keeps a folder
  // with spaces in one piece.
  return Sorvane::Testing::RunToEnd(L"cmd.exe /c \"\"" + BinFolder() + L"\\" + script + L"\"\"", kScriptDeadline);
}

CliRun RunCli(const std::wstring& arguments, std::chrono::milliseconds timeout) {
  return Sorvane::Testing::RunCapturingOutput(L"\"" + Sorvane::Testing::CliBesideThisProgram() + L"\" " + arguments,
                                              timeout);
}

// Callers should not keep the handle across an uninstall: Windows removes a deleted service only
// once its last open handle is closed.
UniqueServiceHandle OpenInstalledService() {
  UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return {};
  return UniqueServiceHandle(OpenServiceW(manager.Get(), kServiceName, SERVICE_ALL_ACCESS));
}

std::optional<ServiceConfig> QueryInstalledConfig() {
  const UniqueServiceHandle service = OpenInstalledService();
  if (!service) return std::nullopt;
  DWORD needed = 0;
  // This call is meant to fail: it only yields the buffer size, and a size still at 0 means the
  // query failed for another reason.
  QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (needed == 0 || !QueryServiceConfigW(service.Get(), config, needed, &needed)) return std::nullopt;
  // The strings point into the buffer, so they are copied before it is freed.
  return ServiceConfig{config->dwServiceType, config->dwStartType,
                       config->lpBinaryPathName ? config->lpBinaryPathName : L"",
                       config->lpServiceStartName ? config->lpServiceStartName : L""};
}

std::optional<DWORD> QueryPreshutdownTimeout() {
  const UniqueServiceHandle service = OpenInstalledService();
  if (!service) return std::nullopt;
  SERVICE_PRESHUTDOWN_INFO info{};
  DWORD needed = 0;
  if (!QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, reinterpret_cast<BYTE*>(&info),
                            sizeof(info), &needed)) {
    return std::nullopt;
  }
  return info.dwPreshutdownTimeout;
}

std::optional<SERVICE_STATUS_PROCESS> QueryStatus() {
  UniqueServiceHandle service = OpenInstalledService();
  if (!service) return std::nullopt;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                            &needed)) {
    return std::nullopt;
  }
  return status;
}

std::optional<SERVICE_STATUS_PROCESS> WaitForState(DWORD state, std::chrono::milliseconds timeout) {
  std::optional<SERVICE_STATUS_PROCESS> status;
  Sorvane::Testing::WaitUntil(
      [&] {
        status = QueryStatus();
        // Until its start has finished the service is RUNNING without accepting a control.
        return status && status->dwCurrentState == state &&
               (state != SERVICE_RUNNING || status->dwControlsAccepted != 0);
      },
      timeout);
  return status;
}

bool StartInstalledService() {
  UniqueServiceHandle service = OpenInstalledService();
  // Start arguments are the service's to ignore; give some so that every start shows it.
  LPCWSTR arguments[] = {L"--unexpected", L"argument"};
  // The count must match the array. True means the start was accepted, not that the service is
  // running yet; a service already running gives false.
  return service && StartServiceW(service.Get(), 2, arguments);
}

bool SendControl(DWORD control, SERVICE_STATUS* status) {
  UniqueServiceHandle service = OpenInstalledService();
  return service && ControlService(service.Get(), control, status);
}

bool IsProcessRunning(const wchar_t* imageName) {
  const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
    // The snapshot holds bare file names, so imageName must carry no folder; case is ignored.
    if (_wcsicmp(entry.szExeFile, imageName) == 0) return true;
  }
  return false;
}

bool WaitUntilNoProcess(const wchar_t* imageName, std::chrono::milliseconds timeout) {
  return Sorvane::Testing::WaitUntil([&] { return !IsProcessRunning(imageName); }, timeout);
}

std::unique_ptr<PipeClient> PipeClient::Connect(std::chrono::milliseconds timeout, const wchar_t* pipeName) {
  auto connected = Sorvane::Testing::OverlappedPipeClient::Connect(pipeName, GENERIC_READ | GENERIC_WRITE, timeout);
  if (!connected) return nullptr;
  // Compares the text, not the pointers, so an equal name from elsewhere is checked too. Other
  // pipe names skip the check, and a failed check looks to the caller like a failed connection.
  if (std::wstring_view(pipeName) == kPipeName &&
      Sorvane::ServiceCheck::CheckPipeServer(connected->Pipe(), kServiceName).verdict !=
          Sorvane::ServiceCheck::Verdict::TheService) {
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<PipeClient>(new PipeClient(std::move(connected)));
}

}  // namespace E2e
